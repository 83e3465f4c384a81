#!/bin/sh
# Builds scankit and runs the whole test suite; ends with CTest's summary.
# SCANKIT_SANITIZE=1 builds and runs it with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ instead of build/. Warnings are
# errors (SCANKIT_WERROR=0 to build past them while working). JOBS limits
# the parallel build and test jobs (default: one per core).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ "${SCANKIT_SANITIZE:-0}" = "1" ]; then
    dir=build-asan
    extra="-DSCANKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
else
    dir=build
    extra=""
fi
if [ "${SCANKIT_WERROR:-1}" = "1" ]; then
    werror=ON
else
    werror=OFF
fi
cmake -S . -B "$dir" -G Ninja -DSCANKIT_TESTS=ON -DSCANKIT_WERROR=$werror $extra >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
