#!/usr/bin/env bash
# cmake --install into a scratch prefix: the programs, mastrel-kit with its description file,
# the udev rule and the tmpfiles.d entry land where the README says, the entry makes the
# station's folder and lock file with the rights the station checks, and the installed kit lays out a working
# directory from its installed data.
# Arguments: the cmake program, the build folder, 1 when the Qt programs are built.
set -euo pipefail
cmake=$1 build=$2 gui=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

files=(bin/mastrel-kit share/mastrel/740flash.des lib/udev/rules.d/60-mastrel.rules lib/tmpfiles.d/mastrel.conf)
programs=(bin/mastrel-kit)
if [ "$gui" = 1 ]; then
  programs+=(bin/Mastrel bin/Mastrel_zh_CN bin/GetMastrelInfo)
  files+=(bin/Mastrel bin/Mastrel_zh_CN bin/GetMastrelInfo)
fi
for f in "${files[@]}"; do
  [ -f "$prefix/$f" ] || { echo "error: $f was not installed"; exit 1; }
done
for p in "${programs[@]}"; do
  [ -x "$prefix/$p" ] || { echo "error: $p is not executable"; exit 1; }
done
cmp -s "$prefix/lib/udev/rules.d/60-mastrel.rules" "$source_dir/packaging/60-mastrel.rules" \
  || { echo "error: the installed rule differs from packaging/60-mastrel.rules"; exit 1; }
cmp -s "$prefix/lib/tmpfiles.d/mastrel.conf" "$source_dir/packaging/mastrel-tmpfiles.conf" \
  || { echo "error: the installed tmpfiles.d entry differs from packaging/mastrel-tmpfiles.conf"; exit 1; }

# The entry, as systemd-tmpfiles carries it out at boot, in a scratch root whose group file
# has the group: /run/mastrel, root's, group mastrel, setgid and sticky, nothing for others,
# and the station's lock file in it.
if tmpfiles=$(command -v systemd-tmpfiles); then
  root="$prefix/root"
  mkdir -p "$root/etc"
  printf 'root:x:0:\nmastrel:x:4321:\n' > "$root/etc/group"
  printf 'root:x:0:0:root:/root:/bin/sh\n' > "$root/etc/passwd"
  "$tmpfiles" --create --root="$root" "$prefix/lib/tmpfiles.d/mastrel.conf" \
    || { echo "error: systemd-tmpfiles did not carry out the installed entry"; exit 1; }
  made=$(stat -c '%F %u %g %a' "$root/run/mastrel" 2>/dev/null || echo "nothing")
  [ "$made" = "directory 0 4321 3770" ] \
    || { echo "error: the entry made $root/run/mastrel as '$made', not 'directory 0 4321 3770'"; exit 1; }
  # The station's lock file is the install's: root's, group mastrel, 0660, so no operator owns it.
  lock="$root/run/mastrel/mastrel-station.lock"
  made=$(stat -c '%F %u %g %a' "$lock" 2>/dev/null || echo "nothing")
  [ "$made" = "regular empty file 0 4321 660" ] \
    || { echo "error: the entry made $lock as '$made', not 'regular empty file 0 4321 660'"; exit 1; }
  # One an operator made or changed before the entry ran is given back to root with its rights.
  chown 4246:4321 "$lock" 2>/dev/null && chmod 0600 "$lock" && {
    "$tmpfiles" --create --root="$root" "$prefix/lib/tmpfiles.d/mastrel.conf" \
      || { echo "error: systemd-tmpfiles did not carry out the installed entry again"; exit 1; }
    made=$(stat -c '%F %u %g %a' "$lock")
    [ "$made" = "regular empty file 0 4321 660" ] \
      || { echo "error: the entry left an operator's $lock as '$made'"; exit 1; }
  }
else
  echo "note: no systemd-tmpfiles here; the tmpfiles.d entry was checked as a file only"
fi

# The installed kit lays out a working directory with simulated devices...
"$prefix/bin/mastrel-kit" "$prefix/station" >/dev/null
for f in Vendor.cfg 740flash.des 740C_load_module/pr_erase.bin sim/drives; do
  [ -f "$prefix/station/$f" ] || { echo "error: the installed kit did not lay out $f"; exit 1; }
done
# ...from its installed description file, not from the source tree it was built from.
printf '\n' >> "$prefix/share/mastrel/740flash.des"
"$prefix/bin/mastrel-kit" "$prefix/station2" --no-sim >/dev/null
cmp -s "$prefix/station2/740flash.des" "$prefix/share/mastrel/740flash.des" \
  || { echo "error: the installed kit did not take its installed 740flash.des"; exit 1; }
# Its help names the description file it takes: the installed one.
help=$("$prefix/bin/mastrel-kit" --help 2>&1 || true)
real_prefix=$(cd "$prefix" && pwd -P)
case "$help" in
  *"(default: $real_prefix/share/mastrel/740flash.des)"*) ;;
  *) echo "error: the installed kit's help does not name its installed 740flash.des:"; echo "$help"; exit 1 ;;
esac
echo "passed: install"
