#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors and runs every test headless:
# the test suite, the window tests under valgrind, the suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for a bounded time, and
# the toolkit-free core's tests cross-compiled for Windows, under wine, and the web page built
# with emscripten, its core tests under node and the page in headless Chromium.
#
# Usage: test.sh [--only STAGE]
#   STAGE is a test label of the suite (unit, window, desktop, orca, package, audio, log) or
#   one of the later stages (memcheck, sanitize, fuzz, windows, web).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
only=
if [ "${1:-}" = --only ]; then
    only=${2:?"--only needs a stage"}
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--only STAGE]" >&2
    exit 2
fi
jobs=$(nproc 2>/dev/null || echo 2)
# The package test builds a Release tree of its own with as many jobs.
export KAVRIN_TEST_JOBS=$jobs

# Whether the run includes a stage.
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

suite_labels="unit window desktop orca package audio log"
case " $suite_labels memcheck sanitize fuzz windows web " in
*" ${only:-unit} "*) ;;
*) echo "$0: no stage $only" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh" test

native_needed=
for stage in $suite_labels memcheck; do
    if want "$stage"; then native_needed=1; fi
done
if [ -n "$native_needed" ]; then
    cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON
    cmake --build "$root/build"
fi
if [ -z "$only" ]; then
    # Side by side: each script on a desktop of its own, the window tests in turn (their
    # RESOURCE_LOCK), the longest started first, one more than processors, as the Orca,
    # sound and desktop tests spend most of their time waiting.
    (cd "$root/build" && ctest --output-on-failure --timeout 600 -j "$((jobs + 1))")
else
    for label in $suite_labels; do
        if [ "$only" = "$label" ]; then
            (cd "$root/build" && ctest --output-on-failure --timeout 600 -j "$jobs" -L "^$label\$")
        fi
    done
fi

if want memcheck; then
    "$root/scripts/memcheck.sh" "$root/build"
fi

if want sanitize; then
    cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON \
        -DKAVRIN_SANITIZE=ON -DKAVRIN_BUILD_BENCH=OFF
    cmake --build "$root/build-sanitize"
    # The package tests build and check their own Release tree, the same from either tree.
    (cd "$root/build-sanitize" && ctest --output-on-failure --timeout 600 -j "$jobs" -LE '^package$')
fi

if want fuzz; then
    "$root/scripts/fuzz.sh" "${KAVRIN_FUZZ_SECONDS:-30}"
fi
if want windows; then
    "$root/scripts/windows-core.sh"
fi
if want web; then
    "$root/scripts/web.sh"
fi
# The page's Orca test is built with the page.
if [ "$only" = orca ]; then
    "$root/scripts/web.sh" orca
fi
