#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the window tests under valgrind's memcheck: no memory error and no definite leak.
# Usage: memcheck.sh BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
memcheck="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite --num-callers=30 --suppressions=$root/tests/valgrind.supp"
cd "$(mktemp -d)"
export LC_ALL=C.UTF-8 TZ=UTC KAVRIN_LOCALE_STEP=25
for test in form1_test form1_frames_test form2_test; do
    echo "memcheck: $test"
    QT_QPA_PLATFORM=offscreen $memcheck "$build/tests/$test" >"$test.log" 2>&1 || { cat "$test.log"; exit 1; }
done
echo "memcheck: accessibility_test"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" \
    $memcheck "$build/tests/accessibility_test" >accessibility_test.log 2>&1 ||
    { cat accessibility_test.log; exit 1; }
echo "memcheck passed"
