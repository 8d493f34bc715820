#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program in a real X server with a window manager and uses it as a person
# would: clicks, types, looks at the colours on screen, saves, opens Info, closes windows.
# Usage: desktop_test.sh PROGRAM [SCREENSHOT_DIR]
set -euo pipefail

program=$(realpath "$1")
shots=${2:-$PWD/desktop-shots}
mkdir -p "$shots"
work=$(mktemp -d)
failures=0
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A display of our own, whatever else runs on this machine.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

cd "$work"
app_pid=

start_program() { # [LANG]
    env -u LC_ALL -u LC_NUMERIC -u LC_TIME LANG="${1:-en_US.UTF-8}" "$program" >"$work/program.log" 2>&1 &
    app_pid=$!
    main=$(xdotool search --sync --onlyvisible --name '^Kavrin CW Telemetry Decoder$' | head -1)
    sleep 0.5
    eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/{print "wx="$4} /Absolute upper-left Y/{print "wy="$4} /Height:/{print "wh="$2}')"
    # Client area coordinates: the menu bar takes what the window has above 345 pixels.
    cx=$wx
    cy=$((wy + wh - 345))
}

running() { kill -0 "$app_pid" 2>/dev/null; }

# Waits for the program to end, and fails unless it ended cleanly.
wait_exit() {
    for _ in $(seq 50); do
        if ! running; then
            local status=0
            wait "$app_pid" || status=$?
            [ "$status" = 0 ] || { echo "exit status $status:"; cat "$work/program.log"; }
            return "$status"
        fi
        sleep 0.1
    done
    return 1
}

# ImageMagick by its versioned names, in case a plain "convert" on the PATH is something else.
im_convert=$(command -v convert-im6.q16 || command -v convert)
im_import=$(command -v import-im6.q16 || command -v import)
pixel() { "$im_convert" "$shots/$1.png" -format "%[hex:p{$2,$3}]" info:; }

shot() { "$im_import" -window root "$shots/$1.png"; }

click_client() { xdotool mousemove $((cx + $1)) $((cy + $2)) click 1; }

# Checks the colour at a client point, looking again for a few seconds on a slow machine.
expect_colour() { # NAME X Y RRGGBB WHAT
    local seen
    for _ in $(seq 20); do
        shot "$1"
        seen=$(pixel "$1" $((cx + $2)) $((cy + $3)))
        [ "$seen" = "$4" ] && { pass "$5"; return 0; }
        sleep 0.25
    done
    fail "$5: #$seen, not #$4"
}

# --- Typing and colours -------------------------------------------------------------
start_program
# Raw box 0 sits in the frame at (16+48, 48+32); decoded box 0 at (200, 152), 41 x 19.
click_client 80 89
xdotool type --delay 40 120
xdotool key Tab
xdotool type --delay 40 9
expect_colour typed 236 161 C0FFC0 "120 on US shows light green"
expect_colour typed 236 185 FFC0C0 "9 on IBS shows light red"
expect_colour typed 236 209 E0E0E0 "untouched box stays grey"

hints=$(xprop -id "$main" _MOTIF_WM_HINTS | sed 's/.*= //')
functions=$(echo "$hints" | cut -d, -f2)
(((functions & 0x18) == 0)) && pass "no minimise or maximise function ($hints)" || fail "motif hints $hints"

# Clicking into a box that holds a value empties it, and the decoded value stays.
click_client 80 89
sleep 0.3
expect_colour emptied 236 161 C0FFC0 "emptied box keeps its decoded colour"
xdotool type --delay 40 176
# A Persian keyboard's 120 on USUN, raw box 2 at (224, 80), pasted: xdotool types a letter
# outside the keymap through a key it remaps for a moment, which can drop it.
click_client 240 89
printf '۱۲۰' | xclip -selection clipboard
xdotool key ctrl+v
expect_colour persian 236 209 C0FFC0 "Persian digits 120 on USUN show light green"

# Save: the button at (576, 312), 49 x 25.
click_client 600 324
for _ in $(seq 20); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
if [ -f kavrin_telem.txt ] && grep -q $'^US   176   IBS  9     ' kavrin_telem.txt &&
    grep -q $'^OnBoard Voltage:                       15.312 V\r$' kavrin_telem.txt; then
    pass "Save wrote the report into the working directory"
else
    fail "report after Save: $(cat -A kavrin_telem.txt 2>/dev/null | head -12)"
fi
grep -q $'^Charge Voltage from Solar battery:     14.4 V\r$' kavrin_telem.txt &&
    pass "the report reads Persian 120 on USUN as 14.4 V" ||
    fail "USUN in the report: $(grep -a '^Charge Voltage' kavrin_telem.txt | cat -A)"

# --- About box ----------------------------------------------------------------------
xdotool mousemove $((cx + 20)) $((wy + 8)) click 1
about=$(xdotool search --sync --onlyvisible --name '^Info$' | head -1)
sleep 0.5
xdotool mousemove $((cx + 20)) $((wy + 8)) click 1
sleep 0.5
[ "$(xdotool search --onlyvisible --name '^Info$' | wc -l)" = 1 ] && pass "Info twice opens one about box" ||
    fail "about boxes: $(xdotool search --onlyvisible --name '^Info$' | wc -l)"
shot about

# Closing the main window leaves the program running while the about box is open.
wmctrl -i -c "$main"
sleep 1
running && pass "program runs on with only the about box open" || fail "program ended with the main window"
wmctrl -i -c "$about"
wait_exit && pass "closing the last window ends the program" || fail "program still running after the last window"

# Exit ends the program at once, about box and all.
start_program
xdotool mousemove $((cx + 20)) $((wy + 8)) click 1
xdotool search --sync --onlyvisible --name '^Info$' >/dev/null
sleep 0.3
xdotool windowactivate --sync "$main" 2>/dev/null || true
click_client 664 324
wait_exit && pass "Exit ends the program with the about box open" || fail "program still running after Exit"

[ "$failures" = 0 ] || { echo "screenshots in $shots"; exit 1; }
# The locale comes from the environment: German dates, times and decimal commas.
start_program de_DE.UTF-8
click_client 80 89
xdotool type --delay 40 120
click_client 600 324
for _ in $(seq 20); do grep -q '10,44' kavrin_telem.txt 2>/dev/null && break; sleep 0.25; done
if grep -qE $'^Date: [0-9]{2}\.[0-9]{2}\.[0-9]{4}  Time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r$' kavrin_telem.txt &&
    grep -q $'^OnBoard Voltage:                       10,44 V\r$' kavrin_telem.txt; then
    pass "German locale: date, time and decimal comma"
else
    fail "German report: $(head -12 kavrin_telem.txt | cat -A)"
fi
click_client 664 324
wait_exit || fail "program still running after Exit"

echo "all desktop checks passed; screenshots in $shots"
