#!/bin/sh
# Builds scankit and runs its main job on the simulated scanner.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DSCANKIT_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target scankit_tool
build/bin/scankit --simulate lm9831 info
