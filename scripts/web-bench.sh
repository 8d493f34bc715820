#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the web page and measures it in headless Chromium: size, time until ready to type
# against a bare page, and the cost of a keystroke.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-web"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
emcmake cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_WERROR=ON
cmake --build "$build" --target kavrin-telemetry-page make_recording
/usr/bin/python3 "$root/bench/web_bench.py" "$build/web/kavrin-telemetry.html" "${1:-20}"
