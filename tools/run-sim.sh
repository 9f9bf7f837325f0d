#!/usr/bin/env bash
# Sets up what is missing, builds, lays out a working directory with simulated devices in
# ./work (MASTREL_WORK overrides) and starts Mastrel there on those devices, with the
# station's fixed pauses made instant (a simulated device needs none). Without a display it
# runs under xvfb-run (the window is then not visible; see the README for a screenshot).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/deps.sh"
build=$(bash "$top/tools/build.sh" | tail -n 1)
work="${MASTREL_WORK:-$top/work}"
if [ ! -d "$work/sim" ]; then
  "$build/kit/mastrel-kit" "$work"
fi
cd "$work"
export MASTREL_SIM="$work/sim"
export MASTREL_SIM_NO_PAUSES="${MASTREL_SIM_NO_PAUSES:-1}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/console/Mastrel"
fi
exec xvfb-run -a "$build/console/Mastrel"
