#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in a clang++ configuration of
# their own and runs each for a fixed time from its committed seed corpus
# (tests/fuzz/corpus/<target>, never written to: each run grows a copy).
# An input that makes a target fail is kept in $FUZZ_OUT/<target>/crashes/
# and the script ends non-zero after all targets ran; copy such an input to
# tests/fuzz/regressions/<target>/ once the fault is mended.
#   FUZZ_BUILD_DIR  build folder (default build-fuzz)
#   FUZZ_SECONDS    time per target (default 10)
#   FUZZ_OUT        crash inputs and logs (default <build folder>/fuzz-out)
#   FUZZ_TARGETS    blank-separated target programs (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-10}
out=${FUZZ_OUT:-$build/fuzz-out}
jobs=${JOBS:-8}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; the fuzz targets need it" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j"$jobs"

targets=${FUZZ_TARGETS:-$(cd "$build/tests/fuzz" && ls -- *_fuzzer)}
rm -rf "$out"
mkdir -p "$out"
failed=()
start=$SECONDS
for target in $targets; do
  name=${target%_fuzzer}
  seeds="$root/tests/fuzz/corpus/$name"
  work="$out/$name/corpus"
  mkdir -p "$work" "$out/$name/crashes"
  [ -d "$seeds" ] && cp -- "$seeds"/* "$work"/ 2>/dev/null || true
  log="$out/$name/log"
  echo "fuzz: $target for ${seconds}s"
  if ! TZ=UTC ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
      "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/$name/crashes/" "$work" >"$log" 2>&1; then
    echo "fuzz: $target FAILED; the input is in $out/$name/crashes/:" >&2
    ls -- "$out/$name/crashes" >&2 || true
    grep -A40 -m1 -E '==ERROR|ERROR: libFuzzer|runtime error|deadly signal' \
      "$log" >&2 || tail -40 "$log" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$log" | tail -1 || true
  fi
done
echo "fuzz: $(( SECONDS - start ))s for ${#failed[@]} failed of $(echo $targets | wc -w) targets"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
