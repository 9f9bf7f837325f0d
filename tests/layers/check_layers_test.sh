#!/usr/bin/env bash
# tools/check-layers.sh on small planted trees: an include that points upward fails the check
# and is named; includes at the same level or below, and a program's entry point using the
# simulator, pass. Usage: check_layers_test.sh CHECK_SCRIPT
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

plant() { # plant FILE INCLUDE...
  local file=$1; shift
  mkdir -p "$tmp/tree/$(dirname "$file")"
  : > "$tmp/tree/$file"
  for inc in "$@"; do echo "#include \"$inc\"" >> "$tmp/tree/$file"; done
}

# A sound tree: downward and sideways includes, standard headers, a main file on top.
rm -rf "$tmp/tree"
plant platform/files.h
plant records/port_record.h platform/files.h
plant workdir/firmware_images.h records/port_record.h
plant device/cmd.h workdir/firmware_images.h records/port_record.h device/other.h
plant engine/layout/boot.h platform/files.h
plant engine/run.cpp engine/layout/boot.h device/cmd.h
plant console/station/run.cpp engine/run.h gtest/gtest.h
plant console/mastrel.cpp console/station/run.h sim/backend.h
echo 'int main(int argc, char** argv)' >> "$tmp/tree/console/mastrel.cpp"
plant sim/produce/produce.cpp console/station/run.h
plant tests/engine/run_test.cpp sim/backend.h tests/support/work_dir.h
out=$(bash "$check" "$tmp/tree") || fail "a sound tree was refused: $out"

# Each planted upward include fails the check and is named with its file and line.
while read -r file target; do
  rm -rf "$tmp/tree"
  plant platform/files.h
  plant "$file" platform/files.h "$target"
  if out=$(bash "$check" "$tmp/tree"); then
    fail "$file including $target passed: $out"
  fi
  case "$out" in
    *"$file:2: includes $target"*) ;;
    *) fail "$file including $target: the message does not name it: $out" ;;
  esac
done <<'PLANTS'
device/flash_params.h console/records/port_record.h
engine/bbt_pages.cpp console/data/firmware_images.h
records/port_record.h workdir/firmware_images.h
platform/files.cpp device/cmd.h
engine/flash_engine.h console/station/port_run.h
console/station/identify.cpp sim/backend.h
viewer/core/query.cpp tests/support/work_dir.h
PLANTS

# A tree without sources is an error, not a pass.
rm -rf "$tmp/tree" && mkdir -p "$tmp/tree"
if bash "$check" "$tmp/tree" >/dev/null 2>&1; then fail "an empty tree passed"; fi
echo "passed"
