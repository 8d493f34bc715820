#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program under a private headless weston and reads the app id its window gives
# the compositor, which must name the desktop entry.
# Usage: wayland_test.sh PROGRAM APP_ID
set -euo pipefail
program=$(realpath "$1")
id=$2
. "$(dirname "$0")/lib/testdesktop.sh"
desktop_begin
desktop_home
desktop_weston

(cd "$work" && QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 exec "$program") >"$work/program.log" 2>&1 &
desktop_track $!
for _ in $(seq 200); do
    grep -q 'set_app_id(' "$work/program.log" && break
    sleep 0.1
done
grep -o 'xdg_toplevel@[0-9]*\.set_app_id("[^"]*")' "$work/program.log" | head -1 | tee "$work/appid"
grep -qF ".set_app_id(\"$id\")" "$work/appid" && pass "the window's Wayland app id is the desktop entry's name" ||
    { tail -20 "$work/program.log"; fail "app id is not $id"; }
desktop_summary
