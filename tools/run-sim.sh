#!/usr/bin/env bash
# Sets up what is missing, builds the programs (not the tests), lays out a working directory
# with simulated devices in ./work (MASTREL_WORK overrides) and starts Mastrel there on those
# devices, with the station's fixed pauses made instant (a simulated device needs none).
# With the argument zh_CN it starts the Simplified Chinese edition, Mastrel_zh_CN.
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) there is no window to show: the script
# produces every simulated device as START would, without the window (mastrel-sim produce),
# and prints the results. The two editions differ only in their window, so without one zh_CN
# changes nothing but the lines that say so. MASTREL_XVFB=1 starts the window on a virtual
# display (Xvfb) instead; nothing can be seen there, and Ctrl+C ends it.
set -euo pipefail
program=Mastrel
case "${1:-}" in
  "") ;;
  zh_CN) program=Mastrel_zh_CN ;;
  *) echo "usage: $0 [zh_CN]" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/build.sh" --check-variant
bash "$top/tools/deps.sh"
# The programs of the README's simulator sections; tools/test.sh builds everything else.
build=$(bash "$top/tools/build.sh" "$program" mastrel-kit mastrel-sim GetMastrelInfo | tail -n 1)
work="${MASTREL_WORK:-$top/work}"
if [ ! -d "$work/sim" ]; then
  "$build/kit/mastrel-kit" "$work"
fi
cd "$work"
export MASTREL_SIM="$work/sim"
export MASTREL_SIM_NO_PAUSES="${MASTREL_SIM_NO_PAUSES:-1}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/console/$program"
fi

if [ "${MASTREL_XVFB:-0}" = 1 ]; then
  # xvfb-run gives the program a display of its own and sets DISPLAY to it.
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    echo "$1 runs on the virtual display $DISPLAY (Xvfb): it shows nothing on this screen."
    echo "End it with Ctrl+C."
    exec "$2"' run-sim "$program" "$build/console/$program"
fi

sim="$build/sim/mastrel-sim"
echo "No display (DISPLAY is not set), so $program's window cannot be shown."
echo "Instead each simulated device is produced as START would, without the window:"
echo "  $sim produce $work/sim LETTER $work --no-pauses"
if [ "$program" = Mastrel_zh_CN ]; then
  echo "The Simplified Chinese edition differs from the English one only in its window (Chinese"
  echo "captions and some messages); its runs and their result texts are the English edition's,"
  echo "so what follows is the same for both."
fi
echo
status=0
for letter in $("$sim" list "$work/sim" | awk '/^[^ (]/ && $2 ~ /^[A-Z]:$/ { print substr($2, 1, 1) }'); do
  if "$sim" produce "$work/sim" "$letter" "$work" --no-pauses | grep -v '^progress '; then :; else status=1; fi
  echo
done
echo "The devices in $work/sim are produced; the README shows how to look at them."
echo "To see the window, run this script in a desktop session, or with MASTREL_XVFB=1 on a"
echo "virtual display (not visible)."
exit $status
