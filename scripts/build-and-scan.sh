#!/bin/sh
# Builds scankit and runs its main job: a 300 dpi colour scan of the
# simulated scanner's bed (a calibrated scan of its test chart) into
# scan.png in the project directory. JOBS limits the parallel build jobs
# (default: one per core).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -G Ninja -DSCANKIT_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target scankit_tool
build/bin/scankit --simulate=lm9831 scan --mode Color --resolution 300 -p -o scan.png
echo "The scan is in $(pwd)/scan.png"
