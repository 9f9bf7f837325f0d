#!/usr/bin/env bash
# Sets up what is missing, builds, lays out a working directory with simulated devices in
# ./work (MASTREL_WORK overrides) and runs the station there.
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
if [ -x "$build/console/Mastrel" ]; then
  exec "$build/console/Mastrel"
fi

# Until the main window is part of the build, each simulated device gets one port's
# production run (a Scan, as START would run it) headlessly, and GetMastrelInfo then shows
# what the devices hold.
sim="$build/sim/mastrel-sim"
devices=$("$sim" list "$MASTREL_SIM" | sed -n 's/^\([^ (][^ ]*\)  *\([A-Z]\):.*KV740.*/\1/p')
letters=$("$sim" list "$MASTREL_SIM" | sed -n 's/^[^ (][^ ]*  *\([A-Z]\):.*KV740.*/\1/p')
for letter in $letters; do
  echo "== Scan of the device on $letter:"
  "$sim" produce "$MASTREL_SIM" "$letter" "$work" --mode 1 --no-pauses | tail -n 4 || true
done
# The controller copies the production record into its RAM at power-on: plug the devices
# again, as an operator would before reading them back.
set -- $letters
for device in $devices; do
  "$sim" unplug "$MASTREL_SIM" "$device" >/dev/null
  "$sim" plug "$MASTREL_SIM" "$device" "$1" >/dev/null
  shift
done
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/viewer/GetMastrelInfo"
fi
echo "No display: GetMastrelInfo needs one (try: xvfb-run -a bash tools/run-sim.sh)."
echo "The production records now in the devices' external RAM:"
for device in $devices; do
  echo "== $device"
  "$sim" record "$MASTREL_SIM" "$device" | tail -n 2
done
