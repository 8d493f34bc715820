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
. "$here/lib/testdesktop.sh"

# A display of our own, whatever else runs on this machine.
desktop_begin
desktop_xvfb
desktop_openbox

cd "$work"
export XDG_DATA_HOME="$work/data"
app_pid=
program_args=() # files given on the command line

start_program() { # [LANG [NAME=VALUE...]]
    env -u LC_ALL -u LC_NUMERIC -u LC_TIME LANG="${1:-en_US.UTF-8}" "${@:2}" "$program" "${program_args[@]}" \
        >"$work/program.log" 2>&1 &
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
wait_exit() { # [TENTHS OF A SECOND]
    for _ in $(seq "${1:-50}"); do
        if ! running; then
            local status=0
            wait "$app_pid" || status=$?
            # LeakSanitizer's own tracer at times crashes while the process ends (a known
            # fault of the runtime): the program ended as it should, only its leak check failed.
            if [ "$status" != 0 ] && grep -q '^Tracer caught signal' "$work/program.log" &&
                grep -q 'LeakSanitizer has encountered a fatal error' "$work/program.log"; then
                echo "note: the leak check could not run (LeakSanitizer's tracer crashed at exit)"
                status=0
            fi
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
# Places from the twips table: a control's centre, a point inside a box by its right edge,
# where the painted background shows beside the text, and the box inside its frame.
click_on() { click_client $(desktop_place "$@"); } # CONTROL [INDEX]
box_probe() { local x y w h; read -r x y w h <<<"$(desktop_rect "$@")"; echo "$((x + w - 5)) $((y + h / 2))"; }
# Near the box's foot, below the digits of a value wide enough to fill the box.
box_probe_low() { local x y w h; read -r x y w h <<<"$(desktop_rect "$@")"; echo "$((x + w - 5)) $((y + h - 3))"; }
box_inside() { local x y w h; read -r x y w h <<<"$(desktop_rect "$@")"; echo "$((x + 3)) $((y + 3)) $((w - 6)) $((h - 6))"; }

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
click_on Text1 0
xdotool type --delay 40 120
xdotool key Tab
xdotool type --delay 40 9
# The one place worked out by hand, not from the twips table: Text2(0) stands at 3000,2280
# twips, 615 x 285, so pixels 200..240 by 152..170 at 15 twips a pixel; 236,161 is inside by its right edge.
expect_colour typed 236 161 C0FFC0 "120 on US shows light green"
expect_colour typed $(box_probe Text2 1) FFC0C0 "9 on IBS shows light red"
expect_colour typed $(box_probe Text2 2) E0E0E0 "untouched box stays grey"

hints=$(xprop -id "$main" _MOTIF_WM_HINTS | sed 's/.*= //')
functions=$(echo "$hints" | cut -d, -f2)
(((functions & 0x18) == 0)) && pass "no minimise or maximise function ($hints)" || fail "motif hints $hints"

# Clicking into a box that holds a value empties it, and the decoded value stays.
click_on Text1 0
sleep 0.3
expect_colour emptied $(box_probe Text2 0) C0FFC0 "emptied box keeps its decoded colour"
xdotool type --delay 40 176
# A Persian keyboard's 120 on USUN, raw box 2 at (224, 80), pasted: xdotool types a letter
# outside the keymap through a key it remaps for a moment, which can drop it.
click_on Text1 2
printf '۱۲۰' | xclip -selection clipboard
xdotool key ctrl+v
expect_colour persian $(box_probe Text2 2) C0FFC0 "Persian digits 120 on USUN show light green"

# Save: the button at (576, 312), 49 x 25.
click_on Command1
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
click_on CommandExit
wait_exit && pass "Exit ends the program with the about box open" || fail "program still running after Exit"

[ "$failures" = 0 ] || { echo "screenshots in $shots"; exit 1; }
# The locale comes from the environment: German dates, times and decimal commas.
start_program de_DE.UTF-8
click_on Text1 0
xdotool type --delay 40 120
click_on Command1
for _ in $(seq 20); do grep -q '10,44' kavrin_telem.txt 2>/dev/null && break; sleep 0.25; done
if grep -qE $'^Date: [0-9]{2}\.[0-9]{2}\.[0-9]{4}  Time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r$' kavrin_telem.txt &&
    grep -q $'^OnBoard Voltage:                       10,44 V\r$' kavrin_telem.txt; then
    pass "German locale: date, time and decimal comma"
else
    fail "German report: $(head -12 kavrin_telem.txt | cat -A)"
fi
click_on CommandExit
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
click_on Text1 0
xdotool type --delay 40 120
xdotool key Tab
xdotool type --delay 40 9
sleep 0.5
shot dark
# The frame's caption: 45 x 12 pixels from 10 pixels into the frame's top edge.
caption_rect() { local x y; read -r x y _ <<<"$(desktop_rect Frame1)"; echo "$((x + 10)) $y 45 12"; }
expect_dark_text dark $(desktop_rect Label2 0) "dark theme: description on grey"
expect_dark_text dark $(box_inside Text2 0) "dark theme: decoded value on green"
expect_dark_text dark $(box_inside Text2 1) "dark theme: decoded value on red"
expect_dark_text dark $(box_inside Text2 2) "dark theme: decoded value on grey"
expect_dark_text dark $(desktop_rect Label3 0) "dark theme: unit"
expect_dark_text dark $(desktop_rect Label1 0) "dark theme: mnemonic"
expect_dark_text dark $(box_inside Text3 1) "dark theme: time"
expect_dark_text dark $(caption_rect) "dark theme: frame caption"
menu_height=$((wh - 345))
expect_dark_text dark 4 $((3 - menu_height)) 30 $((menu_height - 6)) "dark theme: menu entry Info"
# The raw boxes follow the theme: light text on its dark text-box background.
raw_dark=$(darkest dark $(box_inside Text1 0)) raw_light=$(lightest dark $(box_inside Text1 0))
((raw_dark < 80 && raw_light - raw_dark > 128)) && pass "dark theme: raw box readable ($raw_dark to $raw_light)" ||
    fail "dark theme: raw box greys $raw_dark to $raw_light"
click_on CommandExit
wait_exit || fail "program still running after Exit"

# --- Pasted lines, the start of a wide value, a locale with brackets ------------------
start_program de_DE.UTF-8
click_on Text1 0
printf '120\n' | xclip -selection clipboard
xdotool key ctrl+v
sleep 0.3
shot start-short
xdotool key Tab
click_on Text1 0
xdotool type --delay 40 123.456
sleep 0.3
shot start-long
# "10,44" and "10,740672" both begin "10": the box shows the first digits of the longer one too.
read -r bx by _ bh <<<"$(box_inside Text2 0)"
a=$("$im_convert" "$shots/start-short.png" -crop "10x$bh+$((cx + bx))+$((cy + by))" +repage -format '%#' info:)
b=$("$im_convert" "$shots/start-long.png" -crop "10x$bh+$((cx + bx))+$((cy + by))" +repage -format '%#' info:)
[ "$a" = "$b" ] && pass "a wide decoded value shows its first digits" || fail "decoded box 0 does not start with 10"
xdotool key Tab
click_on Text1 0
xdotool key ctrl+v
# The middle button pastes the X selection.
printf '9\r\n' | xclip -selection primary
click_on Text1 1
xdotool click 2
click_on Command1
for _ in $(seq 20); do grep -q 'IBS  9 ' kavrin_telem.txt 2>/dev/null && break; sleep 0.25; done
if [ "$(grep -c $'\r$' kavrin_telem.txt)" = 24 ] && [ "$(wc -l <kavrin_telem.txt)" = 24 ] &&
    [ "$(tr -cd '\r' <kavrin_telem.txt | wc -c)" = 24 ] && grep -q $'^US   120   IBS  9     ' kavrin_telem.txt; then
    pass "pasted lines: 120 and 9 without their line breaks, 24 CR LF lines"
else
    fail "report after pasting: $(cat -A kavrin_telem.txt | head -5)"
fi
click_on CommandExit
wait_exit || fail "program still running after Exit"

for lang in es_ES zh_TW ja_JP ko_KR; do
    rm -f kavrin_telem.txt
    start_program "$lang.UTF-8"
    click_on Command1
    for _ in $(seq 20); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
    line=$(sed -n 2p kavrin_telem.txt 2>/dev/null)
    shot "time-$lang"
    if [[ "$line" == Date:*Time:* && "$line" != *[\(\)\[\]B]* && "$line" != *' '$'\r' ]]; then
        pass "$lang: clean date and time ($(echo "$line" | tr -d '\r'))"
    else
        fail "$lang: $(echo "$line" | cat -A)"
    fi
    click_on CommandExit
    wait_exit || fail "program still running after Exit"
done

# --- A 10 MB paste, controls pasted, Save under signals, no display -----------------
# The heap of the running program, in bytes, through the preloaded probe.
heap_in_use() {
    rm -f "$work/heap.out"
    echo >"$work/heap"
    for _ in $(seq 50); do [ -s "$work/heap.out" ] && break; sleep 0.1; done
    cat "$work/heap.out"
}
# The processor time the program has used, in milliseconds.
cpu_ms() { awk -v tick="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / tick)}' "/proc/$app_pid/stat"; }
mkfifo "$work/heap"
start_program en_US.UTF-8 LD_PRELOAD="$KAVRIN_HEAP_PROBE_LIBRARY" KAVRIN_HEAP_PROBE="$work/heap"
click_on Text1 0
head -c 10000000 /dev/zero | tr '\0' '7' | xclip -selection clipboard
heap_before=$(heap_in_use)
cpu_before=$(cpu_ms)
paste_start=$(date +%s%N)
xdotool key ctrl+v
# 7777... on US is far out of range: its decoded box turns red once the paste is in.
expect_colour long-paste $(box_probe_low Text2 0) FFC0C0 "a 10 MB paste decodes"
paste_wall=$((($(date +%s%N) - paste_start) / 1000000))
paste_cpu=$(($(cpu_ms) - cpu_before))
echo "10 MB paste: ${paste_cpu} ms of processor time in the program, ${paste_wall} ms until seen on screen"
if [ "$heap_before" = 0 ]; then
    echo "paste time not judged: a sanitizer's checks slow every allocation of the program"
else
    ((paste_cpu < 200)) && pass "10 MB paste takes ${paste_cpu} ms (under 200)" || fail "10 MB paste took ${paste_cpu} ms"
fi
shot long-paste-tooltip # look: "Pasted text cut to 32 characters" below the box
printf x | xclip -selection clipboard
click_on Text1 1
click_on Text1 0 # back into US: emptied
sleep 0.5
heap_after=$(heap_in_use)
heap_change=$(((heap_after - heap_before) / 1024))
echo "heap in use: $((heap_before / 1024)) KiB before the paste, $((heap_after / 1024)) KiB after emptying the box"
if [ "$heap_before" = 0 ]; then
    echo "heap not measured: a sanitizer's allocator keeps it, not the C library's"
else
    ((heap_change < 4096)) && pass "heap after the paste within 4 MB of before (${heap_change} KiB)" ||
        fail "heap grew by ${heap_change} KiB"
fi

# Controls pasted into the date, time and raw boxes: the report holds none of them.
rm -f kavrin_telem.txt
paste_text() { # CONTROL INDEX TEXT: selects all of the box and pastes the text over it
    click_on "$1" "$2"
    printf "$3" | xclip -selection clipboard
    xdotool key ctrl+a ctrl+v
}
paste_text Text3 0 '12/21\x1b/2026\x00'
paste_text Text3 1 '11:03:38\xe2\x80\xa8PM\xe2\x80\xae'
paste_text Text1 0 '1\t2\x7f0\v'
paste_text Text1 1 '\xe2\x80\xae9\xe2\x81\xa6\f\xc2\x85'
click_on Command1
for _ in $(seq 20); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
cmp -s kavrin_telem.txt "$here/fixtures/report_control_characters.txt" &&
    pass "pasted controls: the report matches its fixture" ||
    fail "report after pasting controls: $(cat -A kavrin_telem.txt | head -6)"
click_on CommandExit
wait_exit || fail "program still running after Exit"

# SIGTERM, SIGINT and SIGHUP while Save waits on a slow disk: the program ends as Exit does, once the
# Save is done, and leaves the report whole and nothing temporary.
if [ -n "${KAVRIN_SAVE_FAULT_LIBRARY:-}" ]; then
    for signal in TERM INT HUP; do
        printf 'old\r\n' >kavrin_telem.txt
        start_program en_US.UTF-8 LD_PRELOAD="$KAVRIN_SAVE_FAULT_LIBRARY" KAVRIN_FSYNC_DELAY_MS=2000 \
            KAVRIN_FSYNC_MARKER="$work/fsync-started"
        rm -f "$work/fsync-started"
        click_on Text1 0
        xdotool type --delay 40 120
        click_on Command1
        for _ in $(seq 100); do [ -f "$work/fsync-started" ] && break; sleep 0.1; done
        [ -f "$work/fsync-started" ] || fail "SIG$signal: Save never reached its fsync"
        kill -"$signal" "$app_pid"
        # Any thread may take the signal; where the one saving does not, its fsync ends in its own time.
        wait_exit 150 && pass "SIG$signal during Save ends the program with status 0" || fail "SIG$signal: no clean end"
        strays=$(find . -maxdepth 1 -name '.kavrin_telem.txt.*' | wc -l)
        [ "$strays" = 0 ] && pass "SIG$signal during Save leaves no temporary file" || fail "SIG$signal: $strays stray files"
        if [ "$(cat kavrin_telem.txt)" = $'old\r' ] ||
            { [ "$(grep -c $'\r$' kavrin_telem.txt)" = 24 ] && grep -q $'^US   120   ' kavrin_telem.txt; }; then
            pass "SIG$signal during Save: the report is the old or the new one, whole"
        else
            fail "SIG$signal: report $(cat -A kavrin_telem.txt | head -5)"
        fi
    done
else
    fail "KAVRIN_SAVE_FAULT_LIBRARY not given: no Save under signals"
fi

# Without any display: one line on standard error, status 1.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" >"$work/no-display.log" 2>&1 || status=$?
if [ "$status" = 1 ] && [ "$(wc -l <"$work/no-display.log")" = 1 ] && grep -q '^kavrin-telemetry: ' "$work/no-display.log"; then
    pass "no display: $(cat "$work/no-display.log")"
else
    fail "no display: status $status, $(cat "$work/no-display.log")"
fi

# --- Received frames: pasted, opened, dropped, named on the command line ---------------
frame_line() { printf 'RS30 %s 77 96 12 8 7 23 21 19 18 5 3 1 1 0 0 RS30' "$1"; }
# Polled: windows opening or closing while xdotool walks the tree make a search fail, and
# a search with --sync give up.
find_window() { # TITLE_REGEX: the first visible window with that title, waiting up to 10 s
    local found=
    for _ in $(seq 40); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$found" ] && break
        sleep 0.25
    done
    echo "$found"
}
save_and_expect() { # PATTERN WHAT: Save, then the report holds a line matching the pattern
    rm -f kavrin_telem.txt
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    click_on Command1
    for _ in $(seq 20); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
    grep -qE "$1" kavrin_telem.txt 2>/dev/null && pass "$2" || fail "$2: $(head -6 kavrin_telem.txt 2>/dev/null | cat -A)"
}
start_program
# A marked frame pasted into IBS fills US to MRXB.
frame_line 120 | xclip -selection clipboard
click_on Text1 1
xdotool key ctrl+v
expect_colour pasted-frame $(box_probe Text2 0) C0FFC0 "a frame pasted into IBS: US shows 120 on light green"
save_and_expect '^US   120   IBS  77    USUN 96    ISUN 12    ITXA 8     ITXB 7     ' "the pasted frame is in the report"

# Open with a file of two frames: the chooser lists both, the last chosen; Return fills.
{ echo "RX 435315000 : CW (2026-12-22 06:40Z): $(frame_line 130)"
  echo "RX 435315000 : CW (2026-12-22 06:42Z): $(frame_line 140)"; } >"$work/two frames.log"
xdotool key ctrl+o
dialog=$(find_window '^Open received text or a recording$')
[ -n "$dialog" ] && pass "Ctrl+O opens the file chooser" || fail "no file chooser after Ctrl+O"
sleep 0.5
shot open-dialog
xdotool type --delay 20 "$work/two frames.log"
xdotool key Return
chooser=$(find_window '^Choose a frame$')
[ -n "$chooser" ] && pass "two frames open the chooser" || fail "no chooser after Open"
sleep 0.5
shot chooser
xdotool key Return
sleep 0.5
[ -z "$(xdotool search --onlyvisible --name '^Choose a frame$' 2>/dev/null)" ] && pass "Return closes the chooser" ||
    fail "the chooser is still open"
save_and_expect $'^Date: .*  Time: 6:42:00 AM\r$' "the chosen frame's reception time is in the date and time boxes"
grep -q '^US   140 ' kavrin_telem.txt && pass "Return fills the boxes with the last frame" ||
    fail "after the chooser: $(sed -n 4p kavrin_telem.txt | cat -A)"

# A file dragged from another program and dropped on the window's grey.
frame_line 150 >"$work/dropped.txt"
"$KAVRIN_DRAG_HELPER" "$work/dropped.txt" >"$work/drag.log" 2>&1 &
drag_pid=$!
desktop_track "$drag_pid"
source_window=$(find_window '^kavrin drag source$')
sleep 0.5
eval "$(xwininfo -id "$source_window" | awk '/Absolute upper-left X/{print "sx="$4} /Absolute upper-left Y/{print "sy="$4}')"
xdotool mousemove $((sx + 40)) $((sy + 40)) mousedown 1
for k in 1 2 3 4 5 6; do
    xdotool mousemove $((sx + 40 + (cx + 420 - sx - 40) * k / 6)) $((sy + 40 + (cy + 40 - sy - 40) * k / 6))
    sleep 0.15
done
xdotool mouseup 1
for _ in $(seq 30); do kill -0 "$drag_pid" 2>/dev/null || break; sleep 0.1; done
shot dropped
grep -q 'drop accepted' "$work/drag.log" && pass "the window takes the dropped file" ||
    fail "drop: $(cat "$work/drag.log")"
save_and_expect '^US   150 ' "the dropped file's frame fills the boxes"
# The middle button pastes a frame from the X selection as Ctrl+V does from the clipboard.
frame_line 170 | xclip -selection primary
click_on Text1 2
xdotool click 2
save_and_expect '^US   170 ' "a frame pasted with the middle button fills the boxes"
click_on CommandExit
wait_exit || fail "program still running after Exit"

# A file named on the command line, as the desktop entry passes it.
frame_line 160 >"$work/given file.txt"
program_args=("$work/given file.txt")
start_program
program_args=()
sleep 0.5
save_and_expect '^US   160 ' "a file named on the command line fills the boxes"
click_on CommandExit
wait_exit || fail "program still running after Exit"

# --- The log: two saved frames, the Log window, a plot of US, CSV export -----------------
export XDG_DATA_HOME="$work/logdata"
logfile="$XDG_DATA_HOME/kavrin-telemetry/observations.sqlite3"
start_program en_US.UTF-8
click_on Text1 0
xdotool type --delay 40 120
click_on Command1
sleep 0.5
click_on Text1 1
xdotool type --delay 40 9
click_on Command1
for _ in $(seq 20); do
    [ "$(sqlite3 "$logfile" 'SELECT count(*) FROM observations' 2>/dev/null)" = 2 ] && break
    sleep 0.25
done
[ "$(sqlite3 "$logfile" 'SELECT count(*) FROM observations' 2>/dev/null)" = 2 ] &&
    pass "two Saves kept two frames in the log" || fail "frames in the log: $(sqlite3 "$logfile" 'SELECT * FROM observations' 2>&1)"
[ "$(sqlite3 "$logfile" 'PRAGMA integrity_check')" = ok ] && pass "sqlite3 finds the program's log sound" ||
    fail "integrity_check: $(sqlite3 "$logfile" 'PRAGMA integrity_check' 2>&1)"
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
click_on CommandExit
wait_exit || fail "program still running after Exit"
export XDG_DATA_HOME="$work/data"

# --- Without either narrow face -------------------------------------------------------
start_program en_US.UTF-8 FONTCONFIG_FILE="$here/fixtures/no-narrow-faces.conf"
shot no-narrow-faces
running && pass "runs without either narrow face (look at no-narrow-faces.png)" || fail "no start without narrow faces"
click_on CommandExit
wait_exit || fail "program still running after Exit"

echo "screenshots in $shots"
desktop_summary
