#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shared test desktop: every part it offers starts, answers, and is gone with its folder
# once the script that asked for it has ended; nothing else is touched.
# Usage: testdesktop_test.sh
set -euo pipefail
lib="$(cd "$(dirname "$0")" && pwd)/lib/testdesktop.sh"
. "$lib"
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# A desktop of every part, in a script of its own; it writes down its pids and folder.
bash -c '
set -euo pipefail
. "$1"
desktop_begin
desktop_home
desktop_xvfb
desktop_dbus
desktop_atspi
desktop_openbox
desktop_pulse
desktop_null_sink beacon
desktop_remap_source beaconin beacon
desktop_speechd "$work/heard"
xdpyinfo >/dev/null && echo "display ok"
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null && echo "bus ok"
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null && echo "accessibility bus ok"
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" && echo "window manager ok"
pactl list short sinks | grep -q "^[0-9]*[[:space:]]beacon[[:space:]]" && echo "null sink ok"
[ "$(pactl get-default-source)" = beaconin ] && echo "remapped source ok"
spd-say -w "hello there" && grep -qx "hello there" "$work/heard" && echo "speech ok"
echo "work $work"
echo "pids ${desktop_pids[*]}"
' _ "$lib" >"$report" 2>&1 || true
cat "$report"
for part in display bus "accessibility bus" "window manager" "null sink" "remapped source" speech; do
    grep -qx "$part ok" "$report" && pass "$part" || fail "$part"
done
folder=$(sed -n 's/^work //p' "$report")
pids=$(sed -n 's/^pids //p' "$report")
[ -n "$folder" ] && [ ! -e "$folder" ] && pass "the work folder is gone" || fail "work folder ${folder:-unnamed} left"
[ "$(wc -w <<<"$pids")" -ge 6 ] && pass "every part was started by pid" || fail "pids: $pids"
left=
for pid in $pids; do kill -0 "$pid" 2>/dev/null && left="$left $pid"; done
[ -z "$left" ] && pass "every process started is gone" || fail "still running:$left"
desktop_summary
