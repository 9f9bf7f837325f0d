#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each briefly
# (MASTREL_FUZZ_SECONDS, default 30). Fails when a target finds a crash, a leak or a broken
# rule; the input that did it is left in build/fuzz/artifacts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/deps.sh"
seconds=${MASTREL_FUZZ_SECONDS:-30}
build="$top/build/fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMASTREL_FUZZ=ON -DMASTREL_GUI=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >&2

# Seeds: the kit's description file, a valid and a rejected option.cfg, and hand-made produced
# flash images.
seeds="$build/seeds"
mkdir -p "$seeds/flash_desc" "$seeds/option_cfg" "$seeds/flash_list" "$seeds/flash_image" "$build/artifacts"
"$build/tests/fuzz/fuzz_flash_image_seed" "$seeds/flash_image"
cp "$top/kit/740flash.des" "$seeds/flash_desc/kit.des"
cp "$top/kit/740flash.des" "$seeds/flash_list/kit.des"
{ printf '\274\041\000\000'; head -c 572 /dev/zero; printf '\125\252'; head -c 8058 /dev/zero; } \
  >"$seeds/option_cfg/valid.cfg"
head -c 8636 /dev/zero >"$seeds/option_cfg/zero.cfg"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in flash_desc option_cfg flash_list flash_image; do
  max_len=10000
  [ "$target" = flash_image ] && max_len=20000
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== fuzz_$target for ${seconds}s"
  log="$build/artifacts/$target.log"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$target: finding, see $build/artifacts" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
done
echo "fuzz targets: no finding"
