#!/bin/bash
# Runs every fuzz target (or those named) for a given time each, on the
# seed corpus and a working corpus kept in build-fuzz/, with crashes
# written to fuzz/regressions/<target>/ so they are kept and replayed.
#   scripts/fuzz-long.sh [seconds per target, default 600] [target ...]
# e.g. scripts/fuzz-long.sh 3600 scandesc rgbcorrect
# SCANKIT_JOBS limits the build's parallel jobs (default: every core).
# CI runs the same targets for a short fixed time (.ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true

scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -G Ninja -DSCANKIT_FUZZ=ON -DSCANKIT_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
shopt -s nullglob
targets=("$@")
build=()
for name in "${targets[@]}"; do build+=(--target "${name}_fuzz"); done
cmake --build build-fuzz -j "${SCANKIT_JOBS:-$(nproc)}" "${build[@]}"
if [ ${#targets[@]} -eq 0 ]; then
    for f in build-fuzz/bin/*_fuzz; do
        n=$(basename "$f")
        targets+=("${n%_fuzz}")
    done
fi
failed=0
for name in "${targets[@]}"; do
    bin="build-fuzz/bin/${name}_fuzz"
    [ -x "$bin" ] || { echo "no fuzz target $name" >&2; exit 2; }
    mkdir -p "build-fuzz/corpus-${name}_fuzz" "fuzz/regressions/$name"
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    echo "--- $name for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="fuzz/regressions/$name/" \
        "build-fuzz/corpus-${name}_fuzz" "${seeds[@]}" 2>&1 | tail -5; then
        echo "$name found a crash: see fuzz/regressions/$name/" >&2
        failed=1
    fi
done
exit "$failed"
