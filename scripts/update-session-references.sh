#!/bin/sh
# Rewrites the reference register images of the scan session tests
# (tests/chipdrv/sessions/) from the current driver; review the diff before
# committing it. Usage: scripts/update-session-references.sh [build dir]
set -eu
build=${1:-build}
cmake --build "$build" --target test_chipdrv
SCANKIT_UPDATE_REFERENCES=1 "$build/bin/test_chipdrv" --gtest_filter='Sessions/ScanSessionTest.*'
git -C "$(dirname "$0")/.." status --short tests/chipdrv/sessions
