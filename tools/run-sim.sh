#!/usr/bin/env bash
# Sets up what is missing, builds, lays out a working directory with simulated devices in
# ./work and starts Mastrel there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/deps.sh"
build=$(bash "$top/tools/build.sh" | tail -n 1)
work="${MASTREL_WORK:-$top/work}"
if [ ! -x "$build/kit/mastrel-kit" ]; then
  echo "The working-directory kit is not built yet; nothing to run." >&2
  exit 1
fi
if [ ! -d "$work/sim" ]; then
  "$build/kit/mastrel-kit" "$work"
fi
cd "$work"
export MASTREL_SIM="$work/sim"
if [ -x "$build/console/Mastrel" ]; then
  exec "$build/console/Mastrel"
fi
echo "Mastrel's main window is not built yet; the simulated devices are:"
exec "$build/sim/mastrel-sim" list "$MASTREL_SIM"
