#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test.
#   tools/test.sh                 plain build in build/
#   BUILD_DIR=b QV_SANITIZE=ON tools/test.sh   sanitizer build in b/
#   JOBS=4 tools/test.sh          at most 4 jobs (default: every processor)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/tools/setup.sh"
rm -rf "$build"
cmake -S "$root" -B "$build" -G Ninja -DQV_SANITIZE="${QV_SANITIZE:-OFF}" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}"
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs"
export TZ=UTC
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
