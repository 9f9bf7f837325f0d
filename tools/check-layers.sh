#!/usr/bin/env bash
# Checks that every include of the project's own headers points to a folder at the same level
# or below, bottom to top:
#   platform < records < workdir < device < engine < console < sim, kit, viewer < bench, tests
# A program's entry point (a file that defines main) sits on top: it is the one place that picks
# the machine's drives or the simulator's. Usage: check-layers.sh [SOURCE_ROOT]
# Prints each include that points upward and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

level_of() {
  case "$1" in
    platform/*) echo 0 ;;
    records/*) echo 1 ;;
    workdir/*) echo 2 ;;
    device/*) echo 3 ;;
    engine/*) echo 4 ;;
    console/*) echo 5 ;;
    sim/* | kit/* | viewer/*) echo 6 ;;
    bench/* | tests/*) echo 7 ;;
    *) echo "" ;;
  esac
}
top=8

bad=0
checked=0
while IFS= read -r -d '' file; do
  from=$(level_of "$file")
  [ -n "$from" ] || continue
  if grep -qE '^[[:space:]]*int[[:space:]]+main[[:space:]]*\(' "$file"; then
    from=$top
  fi
  checked=$((checked + 1))
  while IFS=: read -r line target; do
    to=$(level_of "$target")
    # Headers of other libraries and the standard library are not ours to rank.
    [ -n "$to" ] || continue
    if [ "$to" -gt "$from" ]; then
      echo "$file:$line: includes $target, a level above its own"
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$file" \
             | sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1:\2/')
done < <(find platform records workdir device engine console sim kit viewer bench tests \
           -type f \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null)

if [ "$checked" -eq 0 ]; then
  echo "check-layers: no sources under $root" >&2
  exit 2
fi
if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "check-layers: $checked files, every include at its level or below"
