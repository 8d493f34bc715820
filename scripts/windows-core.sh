#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles the toolkit-free core and its tests for Windows and runs them under wine.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DKAVRIN_BUILD_UI=OFF -DKAVRIN_BUILD_BENCH=OFF
cmake --build "$build"
wineboot --init >/dev/null 2>&1 || true
cd "$build" && ctest --output-on-failure --timeout 300
