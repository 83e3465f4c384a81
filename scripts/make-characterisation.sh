#!/bin/bash
# Makes the shipped colour characterisation of each simulated model
# (data/M40C.dat from "lm9831", data/M50C.dat from "lm9832") the way a user
# makes one: "scankit calibrate --colour" with the calibration chart
# (data/charts) on the realistic simulator's glass, in a state directory of
# its own, then the correction file it wrote, with a line saying so.
# Usage: scripts/make-characterisation.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool="$build/bin/scankit"
[ -x "$tool" ] || { echo "build the tool first (scripts/build-and-test.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pair in lm9831:M40C lm9832:M50C; do
    scenario=${pair%%:*} model=${pair##*:}
    mkdir -p "$work/$scenario"
    # "Before" is the scanner without any correction, not the one shipped.
    printf '[Scanner Can]\nCanRGBCorrect=0\n' >"$work/$scenario/$model.ini"
    printf 'base=%s\ndocument=%s\ndoc_offset_x=0.45\ndoc_offset_y=0.6\n' "$scenario" \
        "$PWD/data/charts/colour-calibration.bmp" >"$work/$scenario/glass.scn"
    SCANKIT_SYSTEM_DIR="$work/$scenario" SCANKIT_REGISTRY="$work/$scenario/registry.reg" \
        "$tool" --simulate="$work/$scenario/glass.scn" calibrate --colour \
        --reference data/charts/colour-calibration.cgats
    {
        cat "$work/$scenario/$model.dat"
        echo "# Shipped: made by scripts/make-characterisation.sh on the simulated $scenario" \
            "(its realistic built-in scenario) with data/charts/colour-calibration.bmp on the glass."
    } >"data/$model.dat"
    echo "data/$model.dat written"
done
