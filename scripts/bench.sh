#!/bin/sh
# Builds the benchmarks and runs the OpenCV comparisons on one core
# (taskset -c 0; BENCH_CPU picks another, e.g. a quiet one on a shared
# machine), then prints one table: stage | ours | OpenCV | ratio | output
# check. Usage: scripts/bench.sh [build-dir] (default build-bench);
# BENCH_MIN_TIME (seconds per benchmark, default 1) trades time for noise;
# JOBS limits the build's parallel jobs (default: one per core).
set -e
cd "$(dirname "$0")/.."
build=${1:-build-bench}
scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DSCANKIT_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for prog in stages_opencv filters9_opencv pipeline_opencv; do
    echo "running bench_$prog ..." >&2
    taskset -c "${BENCH_CPU:-0}" "$build/bin/bench_$prog" --benchmark_min_time="${BENCH_MIN_TIME:-1}" \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
        grep '^| ' | grep -v '^| stage ' >>"$rows"
done
echo "| stage | ours MB/s | OpenCV MB/s | ratio | output |"
echo "|---|---:|---:|---:|---|"
cat "$rows"
if grep -q DIFFERENT "$rows"; then
    echo "some outputs differ" >&2
    exit 1
fi
