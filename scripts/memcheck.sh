#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the window tests under valgrind's memcheck: no memory error and no definite leak.
# Usage: memcheck.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
memcheck="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite --num-callers=30 --suppressions=$root/tests/valgrind.supp"
. "$root/tests/lib/testdesktop.sh"
desktop_begin
# A bus of their own: without one, the library would start a session bus that outlives them.
desktop_dbus
cd "$work"
export LC_ALL=C.UTF-8 TZ=UTC KAVRIN_LOCALE_STEP=25
desktop_xvfb
# Side by side, each in a folder of its own: they save into their working folder.
declare -A running=()
for test in form1_test localetext_test captionfit_test form1_frames_test form2_test logwindow_test accessibility_test; do
    echo "memcheck: $test"
    platform=offscreen
    [ "$test" = accessibility_test ] && platform=xcb
    mkdir "$work/$test"
    (cd "$work/$test" && QT_QPA_PLATFORM=$platform exec $memcheck "$build/tests/$test") >"$test.log" 2>&1 &
    running[$test]=$!
    desktop_track $!
done
for test in "${!running[@]}"; do
    wait "${running[$test]}" || { echo "memcheck failed: $test"; cat "$test.log"; exit 1; }
done
echo "memcheck passed"
