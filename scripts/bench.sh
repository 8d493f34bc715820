#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds an optimised tree and runs the benchmarks (each beside the floor it is measured against).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$root/build-release"
"$root/build-release/bench/decode_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$root/build-release/bench/received_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$root/build-release/bench/window_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null
# A million generated frames are kept first, which takes a while.
"$root/build-release/bench/obslog_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
"$root/bench/decode_log_bench.sh" "$root/build-release/kavrin-decode"
