#!/usr/bin/env bash
# Runs the server program in the foreground from a run folder; Ctrl-C stops
# it.  On a fresh machine it first installs what is missing (tools/setup.sh)
# and builds into build/ unless build/netsrv is already there.
#
# The run folder holds a link to build/netsrv beside netsrv.ini and
# netsrv.xml (copied from examples/ when missing, so local edits stay).
# The program finds its files from its own path cut at the first '.', so the
# folder's path must hold no '.': it is run/ in the repository, or, when the
# repository's path has a dot, a fresh folder under /tmp (printed).
# Arguments are passed to the program (for example +v, -lnetsrv.log);
# JOBS=N bounds the build's jobs (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
build=$root/build

if ! "$root/tools/setup.sh"; then
  if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null; then
    sudo "$root/tools/setup.sh"
  else
    exit 1
  fi
fi

if [[ ! -x $build/netsrv ]]; then
  cmake -S "$root" -B "$build" -G Ninja
  cmake --build "$build" -j "${JOBS:-$(nproc)}"
fi

run=$root/run
if [[ $run == *.* ]]; then
  run=$(mktemp -d /tmp/qvXXXXXX)
  echo "run-netsrv: the repository's path has a '.'; running in $run"
fi
mkdir -p "$run"
ln -sfn "$build/netsrv" "$run/netsrv"
for f in netsrv.ini netsrv.xml; do
  [[ -e $run/$f ]] || cp "$root/examples/$f" "$run/$f"
done

echo "run-netsrv: $run/netsrv${*:+ $*} (Ctrl-C stops it)"
cd "$run"
# Started by its relative name, the program takes its files and its work
# directory from the run folder as the current directory, so the names it
# builds (the cfgserver's log files among them) stay short however deep the
# folder lies.
exec ./netsrv "$@"
