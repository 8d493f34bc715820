#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang and runs each from the committed seeds for a bounded
# time (seconds, 30 by default). New inputs go to a scratch folder, not into the seeds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_FUZZ=ON \
    -DKAVRIN_BUILD_UI=OFF -DBUILD_TESTING=OFF -DKAVRIN_WERROR=ON
cmake --build "$build"
for target in parse format decode report received paste recording; do
    scratch="$build/corpus-$target"
    mkdir -p "$scratch" "$build/artifacts"
    echo "fuzzing $target for $seconds s"
    LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$scratch" "$root/fuzz/corpus/$target" 2>"$build/$target.log" ||
        { tail -40 "$build/$target.log"; echo "fuzz target $target failed; the input is in $build/artifacts"; exit 1; }
    grep -E 'stat::number_of_executed_units' "$build/$target.log" || true
done
echo "fuzzing passed"
