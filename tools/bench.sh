#!/usr/bin/env bash
# Builds the normal variant and prints the benchmark table: command-stack throughput against
# the USB 2.0 bound and whole runs on simulated devices. Google Benchmark's own report goes to
# build/normal/bench.log; extra arguments go to mastrel-bench (e.g. --benchmark_filter=Read).
# Figures are reported, never judged: the script fails only when the program cannot run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/deps.sh"
build=$(bash "$top/tools/build.sh" | tail -n 1)
echo "$(nproc) cores, $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/mastrel-bench" "$@" 2>"$build/bench.log"
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
