#!/usr/bin/env bash
# Installs the build into a temporary prefix and reads the manual pages
# there with man, as a user would after `cmake --install`: both pages are
# found by name and render without warnings, netsrv's lists every key of
# the example settings file, and the bash completion is installed.
# usage: man_pages_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
cmake=$1 build=$2 source=$3
prefix=$(mktemp -d /tmp/qvXXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v man >/dev/null || fail "man is not installed (tools/setup.sh installs man-db)"
"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
  fail "install: $(cat "$prefix/install.log")"

export MANPATH=$prefix/share/man MANWIDTH=80 MANPAGER=cat PAGER=cat
for page in qvctl netsrv; do
  text=$(man "$page" 2>"$prefix/$page.err") || fail "man $page: $(cat "$prefix/$page.err")"
  [[ $text == *"$page - "* ]] || fail "man $page shows no NAME line"
  warnings=$(man --warnings "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $page warns: $warnings"
done

man qvctl | grep -q -- "--json" || fail "qvctl's page lacks --json"
netsrv=$(man netsrv)
# Every key the example settings file sets has its entry.
keys=$(sed -n -E 's/^([a-z][a-z0-9_]*) .*/\1/p' "$source/examples/netsrv.ini" |
  sort -u)
for key in $keys; do
  grep -q -E "^ {7}$key( |$)" <<<"$netsrv" || fail "netsrv's page lacks the key $key"
done

[[ -f $prefix/share/bash-completion/completions/qvctl ]] ||
  fail "the bash completion is not installed"
echo "man pages: qvctl and netsrv read after install"
