#!/usr/bin/env bash
# Configures and builds one variant: MASTREL_VARIANT=normal (default), asan or tsan.
# Arguments name the targets to build (for example Mastrel mastrel-sim); none: every target,
# the tests and benchmarks included. Prints the build folder on its last line.
# --check-variant only checks MASTREL_VARIANT (the other scripts ask before they install or
# build anything).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
variant=${MASTREL_VARIANT:-normal}
case "$variant" in
  normal) sanitize=""; type=RelWithDebInfo ;;
  asan) sanitize=asan; type=Debug ;;
  tsan) sanitize=tsan; type=RelWithDebInfo ;;
  *)
    echo "MASTREL_VARIANT is \"$variant\", which is no build variant; it takes:" >&2
    echo "  normal  the default (optimised, with debug information), in build/normal" >&2
    echo "  asan    AddressSanitizer and UndefinedBehaviorSanitizer, in build/asan" >&2
    echo "  tsan    ThreadSanitizer, in build/tsan" >&2
    echo "Nothing was installed or built." >&2
    exit 2 ;;
esac
if [ "${1:-}" = --check-variant ]; then exit 0; fi
build="$top/build/$variant"
# Configure every time: folders that gained a CMakeLists.txt are picked up, and a configured
# tree costs only a second.
# MASTREL_CMAKE_ARGS adds cache settings (for example -DMASTREL_GUI=OFF).
# ccache, where it is installed, speeds up rebuilds; nothing needs it.
launcher=""
if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=$type -DMASTREL_SANITIZE="$sanitize" \
  $launcher ${MASTREL_CMAKE_ARGS:-} >/dev/null
# MASTREL_JOBS limits the parallel compiles (default: one per CPU).
jobs=${MASTREL_JOBS:-$(nproc)}
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake --build "$build" -j "$jobs" "${targets[@]}" >&2
echo "$build"
