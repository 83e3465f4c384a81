#!/bin/sh
# Builds the benchmarks and runs the OpenCV comparisons on one core
# (taskset -c 0; BENCH_CPU picks another, e.g. a quiet one on a shared
# machine), then prints one table: stage | ours | OpenCV | ratio | output
# check; then the image writers against libpng, libtiff and Pillow, and an
# end-to-end table of `scankit --simulate scan` by resolution (BENCH_DPIS,
# default "300 600 1200") and format, and the eSCL server against the
# scan to a file (bench_escl_stack). Usage: scripts/bench.sh [build-dir] (default build-bench);
# BENCH_MIN_TIME (seconds per benchmark, default 1) and BENCH_REPS (the
# repetitions whose median the table shows, default 5) trade time for
# noise; JOBS limits the build's parallel jobs (default: one per core).
# bench/make-results.sh runs it to regenerate bench/RESULTS.md.
set -e
cd "$(dirname "$0")/.."
build=${1:-build-bench}
scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DSCANKIT_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
rows=$(mktemp)
trap 'rm -f "$rows" "$rows.writers"' EXIT
for prog in stages_opencv filters9_opencv pipeline_opencv; do
    echo "running bench_$prog ..." >&2
    taskset -c "${BENCH_CPU:-0}" "$build/bin/bench_$prog" --benchmark_min_time="${BENCH_MIN_TIME:-1}" \
        --benchmark_repetitions="${BENCH_REPS:-5}" --benchmark_report_aggregates_only=true 2>/dev/null |
        grep '^| ' | grep -v '^| stage ' >>"$rows"
done
echo "| stage | ours MB/s | OpenCV MB/s | ratio | output |"
echo "|---|---:|---:|---:|---|"
cat "$rows"
# The image writers against libpng, libtiff and Pillow (all cores: ours
# uses worker threads, the peers one; the rows say how many).
echo "running bench_writers_bench ..." >&2
"$build/bin/bench_writers_bench" 2>/dev/null | sed -n '/^| page /,$p' | tee "$rows.writers"
writers_differ=$(grep -l "DIFFERENT\|UNREADABLE\|FAILED" "$rows.writers" || true)

# End to end: `scankit --simulate scan` of the whole bed in colour, by
# resolution and format: wall and CPU seconds and the file's size.
tool="$build/bin/scankit"
out=$(mktemp -d)
trap 'rm -f "$rows" "$rows.writers" "$rows.escl"; rm -rf "$out"' EXIT
echo
echo "| dpi | format | wall s | CPU s | MB | wall / PNM |"
echo "|---:|---|---:|---:|---:|---:|"
for dpi in ${BENCH_DPIS:-300 600 1200}; do
    pnm=""
    for fmt in pnm png tiff pdf jpeg; do
        echo "scanning $dpi dpi to $fmt ..." >&2
        /usr/bin/time -f "%e %U %S" -o "$out/time" \
            "$tool" --simulate scan --resolution "$dpi" -o "$out/scan.$fmt" 2>/dev/null
        read -r wall user sys <"$out/time"
        size=$(stat -c %s "$out/scan.$fmt")
        rm -f "$out/scan.$fmt"
        [ "$fmt" = pnm ] && pnm=$wall
        awk -v d="$dpi" -v f="$fmt" -v w="$wall" -v u="$user" -v s="$sys" -v b="$size" -v p="$pnm" \
            'BEGIN { printf "| %s | %s | %.2f | %.2f | %.1f | %.2f |\n", d, f, w, u + s, b / 1e6, w / p }'
    done
done

# The network scanner against the tool on the same page: a 300 dpi colour
# Letter JPEG over loopback from `scankit serve` against `scankit scan` to a
# file (the median of BENCH_REPS rounds in alternating order, both images
# checked), and the server's peak memory during a 600 dpi page
# (ESCL_BENCH_SCENARIOS, default "lm9831 ideal").
echo "running bench_escl_stack ..." >&2
echo
ESCL_BENCH_ROUNDS="${BENCH_REPS:-5}" "$build/bin/bench_escl_stack" 2>/dev/null | sed -n '/^300 dpi colour/,$p' | tee "$rows.escl"
if grep -q DIFFERENT "$rows" "$rows.escl" || [ -n "$writers_differ" ]; then
    echo "some outputs differ" >&2
    exit 1
fi
