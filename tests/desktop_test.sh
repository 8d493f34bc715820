#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program in a real X server with a window manager and uses it as a person
# would: clicks, types, looks at the colours on screen, saves, opens Info, closes windows.
# Usage: desktop_test.sh PROGRAM [SCREENSHOT_DIR]
set -euo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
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
export XDG_DATA_HOME="$work/data"
app_pid=

start_program() { # [LANG [NAME=VALUE...]]
    env -u LC_ALL -u LC_NUMERIC -u LC_TIME LANG="${1:-en_US.UTF-8}" "${@:2}" "$program" >"$work/program.log" 2>&1 &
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

# --- Dark theme -----------------------------------------------------------------------
# Darkest and lightest grey (0 to 255) in a client rectangle of a screenshot.
darkest() { "$im_convert" "$shots/$1.png" -crop "$4x$5+$((cx + $2))+$((cy + $3))" +repage -colorspace Gray \
    -format '%[fx:round(255*minima)]' info:; }
lightest() { "$im_convert" "$shots/$1.png" -crop "$4x$5+$((cx + $2))+$((cy + $3))" +repage -colorspace Gray \
    -format '%[fx:round(255*maxima)]' info:; }
expect_dark_text() { # SHOT X Y W H WHAT: text drawn there is near-black, not the theme's near-white
    local seen
    seen=$(darkest "$@")
    ((seen < 64)) && pass "$6 readable (darkest grey $seen)" || fail "$6: darkest grey $seen"
}
start_program en_US.UTF-8 QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
click_client 80 89
xdotool type --delay 40 120
xdotool key Tab
xdotool type --delay 40 9
sleep 0.5
shot dark
expect_dark_text dark 16 152 150 17 "dark theme: description on grey"
expect_dark_text dark 203 155 35 13 "dark theme: decoded value on green"
expect_dark_text dark 203 179 35 13 "dark theme: decoded value on red"
expect_dark_text dark 203 203 35 13 "dark theme: decoded value on grey"
expect_dark_text dark 248 152 17 17 "dark theme: unit"
expect_dark_text dark 40 80 17 17 "dark theme: mnemonic"
expect_dark_text dark 171 19 58 13 "dark theme: time"
expect_dark_text dark 26 48 45 12 "dark theme: frame caption"
menu_height=$((wh - 345))
expect_dark_text dark 4 $((3 - menu_height)) 30 $((menu_height - 6)) "dark theme: menu entry Info"
# The raw boxes follow the theme: light text on its dark text-box background.
raw_dark=$(darkest dark 67 83 27 13) raw_light=$(lightest dark 67 83 27 13)
((raw_dark < 80 && raw_light - raw_dark > 128)) && pass "dark theme: raw box readable ($raw_dark to $raw_light)" ||
    fail "dark theme: raw box greys $raw_dark to $raw_light"
click_client 664 324
wait_exit || fail "program still running after Exit"

# --- Pasted lines, the start of a wide value, a locale with brackets ------------------
start_program de_DE.UTF-8
click_client 80 89
printf '120\n' | xclip -selection clipboard
xdotool key ctrl+v
sleep 0.3
shot start-short
xdotool key Tab
click_client 80 89
xdotool type --delay 40 123.456
sleep 0.3
shot start-long
# "10,44" and "10,740672" both begin "10": the box shows the first digits of the longer one too.
a=$("$im_convert" "$shots/start-short.png" -crop "10x13+$((cx + 203))+$((cy + 155))" +repage -format '%#' info:)
b=$("$im_convert" "$shots/start-long.png" -crop "10x13+$((cx + 203))+$((cy + 155))" +repage -format '%#' info:)
[ "$a" = "$b" ] && pass "a wide decoded value shows its first digits" || fail "decoded box 0 does not start with 10"
xdotool key Tab
click_client 80 89
xdotool key ctrl+v
# The middle button pastes the X selection.
printf '9\r\n' | xclip -selection primary
click_client 160 89
xdotool click 2
click_client 600 324
for _ in $(seq 20); do grep -q 'IBS  9 ' kavrin_telem.txt 2>/dev/null && break; sleep 0.25; done
if [ "$(grep -c $'\r$' kavrin_telem.txt)" = 24 ] && [ "$(wc -l <kavrin_telem.txt)" = 24 ] &&
    [ "$(tr -cd '\r' <kavrin_telem.txt | wc -c)" = 24 ] && grep -q $'^US   120   IBS  9     ' kavrin_telem.txt; then
    pass "pasted lines: 120 and 9 without their line breaks, 24 CR LF lines"
else
    fail "report after pasting: $(cat -A kavrin_telem.txt | head -5)"
fi
click_client 664 324
wait_exit || fail "program still running after Exit"

for lang in es_ES zh_TW ja_JP ko_KR; do
    rm -f kavrin_telem.txt
    start_program "$lang.UTF-8"
    click_client 600 324
    for _ in $(seq 20); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
    line=$(sed -n 2p kavrin_telem.txt 2>/dev/null)
    shot "time-$lang"
    if [[ "$line" == Date:*Time:* && "$line" != *[\(\)\[\]B]* && "$line" != *' '$'\r' ]]; then
        pass "$lang: clean date and time ($(echo "$line" | tr -d '\r'))"
    else
        fail "$lang: $(echo "$line" | cat -A)"
    fi
    click_client 664 324
    wait_exit || fail "program still running after Exit"
done

# --- The log: two saved frames, the Log window, a plot of US, CSV export -----------------
export XDG_DATA_HOME="$work/logdata"
logfile="$XDG_DATA_HOME/kavrin-telemetry/observations.sqlite3"
start_program en_US.UTF-8
click_client 80 89
xdotool type --delay 40 120
click_client 600 324
sleep 0.5
click_client 160 89
xdotool type --delay 40 9
click_client 600 324
for _ in $(seq 20); do
    [ "$(sqlite3 "$logfile" 'SELECT count(*) FROM observations' 2>/dev/null)" = 2 ] && break
    sleep 0.25
done
[ "$(sqlite3 "$logfile" 'SELECT count(*) FROM observations' 2>/dev/null)" = 2 ] &&
    pass "two Saves kept two frames in the log" || fail "frames in the log: $(sqlite3 "$logfile" 'SELECT * FROM observations' 2>&1)"
[ "$(sqlite3 "$logfile" 'PRAGMA integrity_check')" = ok ] && pass "sqlite3 finds the program's log sound" ||
    fail "integrity_check: $(sqlite3 "$logfile" 'PRAGMA integrity_check' 2>&1)"
# A window by its exact title, looked for again while windows come and go.
find_window() {
    local id
    for _ in $(seq 40); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.25
    done
    return 0
}
xdotool key ctrl+h
logwin=$(find_window '^Log$')
sleep 0.8
shot log
[ -n "$logwin" ] && pass "Ctrl+H opens the Log window (look at log.png)" || fail "no Log window"
xdotool key alt+p
plotwin=$(find_window '^Plot$')
sleep 0.8
shot plot
[ -n "$plotwin" ] && pass "Plot shows US over time (look at plot.png)" || fail "no Plot window"
wmctrl -i -c "$plotwin"
sleep 0.3
xdotool windowactivate --sync "$logwin" 2>/dev/null || true
xdotool key alt+e
sleep 1.2
shot export-dialog
xdotool key ctrl+a
xdotool type --delay 20 "$work/exported.csv"
xdotool key Return
for _ in $(seq 20); do [ -f "$work/exported.csv" ] && break; sleep 0.25; done
if [ -f "$work/exported.csv" ] && [ "$(wc -l <"$work/exported.csv")" = 3 ] &&
    head -1 "$work/exported.csv" | grep -q '^received_utc,US_raw,US_value,US_in_range,'; then
    pass "Export CSV wrote the header and both frames"
else
    fail "exported CSV: $(cat "$work/exported.csv" 2>&1 | head -3)"
fi
wmctrl -i -c "$logwin"
click_client 664 324
wait_exit || fail "program still running after Exit"
export XDG_DATA_HOME="$work/data"

# --- Without either narrow face -------------------------------------------------------
start_program en_US.UTF-8 FONTCONFIG_FILE="$here/fixtures/no-narrow-faces.conf"
shot no-narrow-faces
running && pass "runs without either narrow face (look at no-narrow-faces.png)" || fail "no start without narrow faces"
click_client 664 324
wait_exit || fail "program still running after Exit"

[ "$failures" = 0 ] || { echo "screenshots in $shots"; exit 1; }
echo "all desktop checks passed; screenshots in $shots"
