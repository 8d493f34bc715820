#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors and runs every test headless:
# the test suite, the window tests under valgrind, the suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a bounded time, and
# the toolkit-free core's tests cross-compiled for Windows, under wine, and the web page built
# with emscripten, its core tests under node and the page in headless Chromium.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON
cmake --build "$root/build"
(cd "$root/build" && ctest --output-on-failure --timeout 600)

"$root/scripts/memcheck.sh" "$root/build"

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON \
    -DKAVRIN_SANITIZE=ON -DKAVRIN_BUILD_BENCH=OFF
cmake --build "$root/build-sanitize"
# deb_test builds its own Release package from the sources, the same from either tree.
(cd "$root/build-sanitize" && ctest --output-on-failure --timeout 600 -E deb_test)

"$root/scripts/fuzz.sh" "${KAVRIN_FUZZ_SECONDS:-30}"

"$root/scripts/windows-core.sh"

"$root/scripts/web.sh"
