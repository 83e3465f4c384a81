#!/bin/sh
# Builds scankit and runs the whole test suite; ends with CTest's summary.
# SCANKIT_SANITIZE=1 builds and runs it with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ instead of build/.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${SCANKIT_SANITIZE:-0}" = "1" ]; then
    dir=build-asan
    extra="-DSCANKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
else
    dir=build
    extra=""
fi
cmake -S . -B "$dir" -G Ninja -DSCANKIT_TESTS=ON $extra >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
