#!/usr/bin/env bash
# ThreadSanitizer run: the worker-thread code is covered by the unit and end-to-end tests,
# which use the pumped main queue rather than the Qt loop (Qt itself is not instrumented).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The GUI parts are left out of this build: they are not run here.
MASTREL_CMAKE_ARGS="-DMASTREL_GUI=OFF" MASTREL_VARIANT=tsan bash "$top/tools/test.sh" -L 'unit|e2e' "$@"
