#!/usr/bin/env bash
# Sets up what is missing, builds and runs every test. MASTREL_VARIANT selects the build
# (normal, asan, tsan); extra arguments go to ctest (for example -L unit, or -j2: the last -j
# counts). MASTREL_JOBS limits both the parallel compiles and the tests run at once (default:
# one per CPU); a test may itself run several threads, so `taskset -c 0-2` is what holds the
# whole run to three cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/build.sh" --check-variant
bash "$top/tools/deps.sh"
build=$(bash "$top/tools/build.sh" | tail -n 1)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest --output-on-failure -j "${MASTREL_JOBS:-$(nproc)}" --timeout 300 "$@"
