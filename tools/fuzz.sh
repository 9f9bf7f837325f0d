#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs every target of the list the
# build writes (tests/fuzz/CMakeLists.txt), all at the same time, on a kept corpus
# (build/fuzz/corpus/<target>) plus the seeds each target writes itself.
#
#   bash tools/fuzz.sh             short runs: MASTREL_FUZZ_SECONDS (default 20) per target
#   bash tools/fuzz.sh --long [S]  the long run: MASTREL_FUZZ_RUNS inputs (default ten million)
#                                  per target, shared among the processes the list gives it,
#                                  and at most S seconds (default 3300); a fast target ends
#                                  early and leaves its cores to the slow ones
#   bash tools/fuzz.sh --only NAME only that target (with either of the above)
#
# Fails when a target finds a crash, a leak, a hang (10 s for one input) or a broken rule; the
# input that did it is left in build/fuzz/artifacts. Prints the inputs run, per second of wall
# time and per CPU second (the machine may be busy with other work), of every target, and in
# the long run whether it reached its inputs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${MASTREL_FUZZ_SECONDS:-20}
goal=${MASTREL_FUZZ_RUNS:-10000000}
long=0
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --long) long=1; seconds=3300
            if [ $# -gt 1 ] && [[ "$2" =~ ^[0-9]+$ ]]; then seconds=$2; shift; fi ;;
    --only) only=$2; shift ;;
    *) echo "usage: fuzz.sh [--long [SECONDS]] [--only TARGET]" >&2; exit 2 ;;
  esac
  shift
done

bash "$top/tools/deps.sh"
build="$top/build/fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMASTREL_FUZZ=ON -DMASTREL_GUI=OFF >/dev/null
fi
# MASTREL_JOBS limits the parallel compiles, as for the other builds.
cmake --build "$build" -j "${MASTREL_JOBS:-$(nproc)}" --target fuzz_targets >&2

# ASan fills every new allocation with a marker byte and keeps 256 MB of freed memory away
# from reuse by default; the parsers allocate small strings all the time, and the fill and the
# fresh pages would cost them half their speed. 16 MB of quarantine still catches a use after
# free within an input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:max_malloc_fill_size=0:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
out="$build/artifacts"
mkdir -p "$out"
pids=()
runs=()     # "<target> <log>" per process
names=()
started=$(date +%s)
while read -r name maxlen workers options; do
  [ -n "$name" ] || continue
  if [ -n "$only" ] && [ "$name" != "$only" ]; then continue; fi
  limit=()
  if [ $long -eq 1 ]; then
    limit=(-runs=$(( (goal + workers - 1) / workers )))
  else
    workers=1
  fi
  exe="$build/tests/fuzz/fuzz_$name"
  seeds="$build/seeds/$name"
  corpus="$build/corpus/$name"
  rm -rf "$seeds" "$out/$name".*.log "$out/$name".*.log.cpu
  mkdir -p "$seeds" "$corpus"
  MASTREL_FUZZ_SEEDS="$seeds" "$exe" >/dev/null 2>&1 || { echo "fuzz_$name: cannot write its seeds" >&2; exit 1; }
  echo "== fuzz_$name for ${seconds}s${limit:+ or $goal inputs}, $workers process(es), inputs up to $maxlen bytes"
  names+=("$name")
  for ((w = 0; w < workers; w++)); do
    log="$out/$name.$w.log"
    # The processes share the corpus; each one's CPU time goes to <log>.cpu.
    ( TIMEFORMAT='%U %S'
      # shellcheck disable=SC2086 # the list's options are words
      { time "$exe" -max_total_time="$seconds" "${limit[@]}" -max_len="$maxlen" -timeout=10 -print_final_stats=1 $options \
          -artifact_prefix="$out/$name-" "$corpus" "$seeds" >"$log" 2>&1; } 2>"$log.cpu" ) &
    pids+=($!)
    runs+=("$name $log")
  done
done <"$build/tests/fuzz/targets.txt"
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz target${only:+ named $only}" >&2
  exit 2
fi

failed=0
for i in "${!pids[@]}"; do
  read -r name log <<<"${runs[$i]}"
  if ! wait "${pids[$i]}"; then
    tail -n 60 "$log" >&2
    echo "fuzz_$name: finding, see $out" >&2
    failed=1
  fi
done
for name in "${names[@]}"; do
  total=0; cpu=0; took=0
  for log in "$out/$name".*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    t=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    c=$(awk '{ printf "%.0f", $1 + $2 }' "$log.cpu" 2>/dev/null || echo 0)
    total=$((total + ${n:-0})); cpu=$((cpu + ${c:-0})); took=$(( ${t:-0} > took ? ${t:-0} : took ))
  done
  reached=""
  if [ $long -eq 1 ]; then
    if [ "$total" -ge "$goal" ]; then reached="; goal reached"; else reached="; short of $goal"; fi
  fi
  printf 'fuzz_%-16s %11s inputs in %5s s: %7s inputs/s, %7s per CPU second; corpus %s%s\n' \
    "$name" "$total" "$took" "$(( total / (took > 0 ? took : 1) ))" "$(( total / (cpu > 0 ? cpu : 1) ))" \
    "$(ls "$build/corpus/$name" | wc -l)" "$reached"
done
echo "all targets in $(( $(date +%s) - started )) s"
[ $failed -eq 0 ] || exit 1
echo "fuzz targets: no finding"
