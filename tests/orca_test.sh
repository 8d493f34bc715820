#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program with the Orca screen reader on a private desktop and checks what
# Orca says at each step a blind listener takes: typing, moving between boxes, undo,
# Save, the about box. Speech goes to a file through speech-dispatcher; no sound card.
# Usage: orca_test.sh PROGRAM MAKE_RECORDING [SCREENSHOT_DIR]
# Only one Orca may run on the machine: the script waits for /tmp/kavrin-orca.lock, unless
# KAVRIN_ORCA_LOCKED=1 says that its caller holds it.
set -euo pipefail

program=$(realpath "$1")
make_recording=$(realpath "$2")
shots=${3:-$PWD/orca-shots}
mkdir -p "$shots"
for tool in Xvfb dbus-daemon openbox speech-dispatcher orca xdotool xwininfo xclip; do
    command -v "$tool" >/dev/null || { echo "orca_test: $tool is not installed"; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/testdesktop.sh"
. "$here/lib/heard.sh"
heard_orca_lock orca_test

# --- A desktop of our own: display, session bus, accessibility bus, window manager, and
# speech into a file through one generic output module that appends each utterance.
desktop_begin
desktop_home
heard=$work/heard.txt
mkdir -p "$work/prefs" "$work/cwd"
heard_desktop
# A sound server of the test's own, for Listen: what is played to "beacon" is heard.
desktop_pulse
desktop_null_sink beacon
desktop_remap_source beaconin beacon
heard_orca

key() { xdotool key --clearmodifiers "$@"; }
alt() { xdotool key "alt+$1"; }
shot() { import -window root "$shots/$1.png" 2>/dev/null || true; }

heard_wait_for_orca

cd "$work/cwd"
step "start"
XDG_DATA_HOME=$work/data QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$work/log/program" 2>&1 &
app=$!
desktop_track $app
main=$(xdotool search --sync --onlyvisible --name '^Kavrin CW Telemetry Decoder$' | head -1)
hear "the window opens with the focus in US" 'Kavrin CW Telemetry Decoder frame\.' 'US, OnBoard Voltage text\.'

step "type 120 into US"
xdotool type --delay 150 120
# Orca may fall behind and say the echoes first; none is cut off by a reading.
hear "each keystroke is echoed" '1 ?' '2 ?' '0 ?' 'notification 10\.44 V, in range\.'
hear "each keystroke's decode says its reading" 'notification 0\.087 V, out of range\.' \
    'notification 1\.044 V, out of range\.' 'notification 10\.44 V, in range\.'
shot typed

step "Tab into IBS and type 50"
key Tab
hear "IBS is named" 'IBS, OnBoard Current text\.'
xdotool type --delay 150 50
hear "its reading" 'notification 1 mA, in range\.'
key Tab
hear "Tab on to USUN" 'USUN, Charge Voltage from Solar battery text\.'

step "Shift+Tab into IBS, which holds 50"
key shift+Tab
hear "the box is named although it is emptied" 'IBS, OnBoard Current text\.'

step "Ctrl+Z in IBS"
key ctrl+z
hear "undo brings 50 back and decodes it" 'notification 1 mA, in range\.'

step "Shift+Tab twice, to decoded box 0"
key shift+Tab
hear "US is named" 'US, OnBoard Voltage text\.'
key shift+Tab
hear "the decoded box says its name, value and verdict" 'OnBoard Voltage read only text\.' '10\.44 selected\.' \
    '10\.44 V, raw 120, normal range 115 to 175: in range\.'
[ "$(count '.*10\.44( selected)?\.?')" = 1 ] && [ "$(count '(.* )?selected\.?')" = 1 ] &&
    pass "value and \"selected\" are said once" || { fail "said twice:"; said | sed 's/^/    /'; }

step "Save"
alt s
hear "Save says where it wrote" "notification Saved $work/cwd/kavrin_telem\\.txt\\."
shot saved
# US was emptied on the way back; IBS holds the 50 that Ctrl+Z brought back.
grep -q $'^US         IBS  50    ' kavrin_telem.txt && pass "the report holds the 50 brought back" ||
    fail "report: $(head -4 kavrin_telem.txt | cat -A)"
time_text=$(sed -n 's/^Date: .*  Time: \(.*\)\r$/\1/p' kavrin_telem.txt)
date_text=$(sed -n 's/^Date: \(.*\)  Time: .*\r$/\1/p' kavrin_telem.txt)

step "Ctrl+H opens the Log window on the frame just kept"
key ctrl+h
# Orca reads a row that the focus enters whole, and then cell by cell.
hear "the Log window says what its table holds, and its row" 'Kept frames, newest first\.' 'table with 1 row 17 columns\.?' \
    '(Time column header )?[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] UTC, US no value, IBS 1 mA in range, USUN no value, .*, MRXB no value\.'
step "Tab away and Shift+Tab back to the table"
key Tab
hear "Tab leaves the table" 'Export CSV.* push button\.'
key shift+Tab
hear "the table is read with its row as it takes the focus again" 'Kept frames, newest first\.' \
    '(Time column header )?[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] UTC, US no value, IBS 1 mA in range, USUN no value, .*, MRXB no value\.'
step "Right and Left on the row"
key Right
hear "a channel without a value says so" 'US column header US no value\.'
key Right
hear "a value is read with its channel and verdict" '(IBS column header )?IBS 1 mA in range\.'
key Left
key Left
hear "the row is read with its time and every channel in words" \
    '(Time column header )?[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] UTC, US no value, IBS 1 mA in range, USUN no value, .*, MRXB no value\.'
shot log
step "Escape closes the Log window"
key Escape
hear "back in the main window" 'Kavrin CW Telemetry Decoder frame\.'

step "Shift+Tab back through the decoded boxes to Exit, the date and the time"
for _ in $(seq 16); do key shift+Tab; done
hear "Exit is reached without passing a raw box" 'Exit push button\.'
step "Shift+Tab into the date box"
key shift+Tab
hear "the date is read whole" 'Date text\.' "${date_text//./\\.}( selected)?\\.?"
step "Shift+Tab into the time box"
key shift+Tab
hear "the time is read whole" 'Time text\.' "${time_text//./\\.}( selected)?\\.?"

for run in 1 2 3 4 5; do
    step "Alt+I, run $run"
    alt i
    hear "the about box is announced with its texts" \
        'Info dialog Simple Kavrin Telemetry Decoder Version 1\.1    \(21 August 2009\) .* Homepage: .* e-mail:  .*\.'
    [ "$(count 'Info\.?')" = 0 ] && pass "\"Info\" is said once" || { fail "Info said again:"; said | sed 's/^/    /'; }
    [ "$(count '.*frame.*')" = 0 ] || fail "something in the about box is read as a frame"
    [ "$run" = 1 ] && shot about
    step "Escape, run $run"
    key Escape
    hear "Escape closes the about box" 'Kavrin CW Telemetry Decoder frame\.'
    for _ in $(seq 50); do [ -z "$(xdotool search --onlyvisible --name '^Info$')" ] && break; sleep 0.1; done
    [ -z "$(xdotool search --onlyvisible --name '^Info$')" ] || fail "the about box is still open"
done

step "a paste too long for the time box"
head -c 1000 /dev/zero | tr '\0' '7' | xclip -selection clipboard
key ctrl+a ctrl+v
hear "the cut is said" 'notification Pasted text cut to 64 characters\.'
shot pasted-cut

step "a received frame pasted into US, with TTXA not read"
# From the time box: the date, Exit, the 16 decoded boxes, then US.
# Orca may drop a focus change that comes while it still works through earlier keys: the
# last Tab waits until it has echoed the others.
for _ in $(seq 18); do key Tab; done
for _ in $(seq 150); do [ "$(count 'tab ?')" -ge 18 ] && break; sleep 0.1; done
key Tab
hear "US is reached" 'US, OnBoard Voltage text\.'
printf 'RS30 120 77 96 12 8 7 1?0 21 19 18 5 3 1 1 0 0 RS30' | xclip -selection clipboard
key ctrl+v
# The box the focus goes to says the paste's message right after its name.
hear "the paste says what it filled and the focus goes to TTXA" 'TTXA, .* text\.' \
    '(notification )?Filled 15 channels\.( TTXA not read \(copied as 1\?0\)\.)?'
[ "$(count '((notification )?Filled 15 channels\.)? ?TTXA not read \(copied as 1\?0\)\.')" = 1 ] &&
    pass "the unread channel is named once, with what was copied" ||
    { fail "TTXA's value not said once:"; said | sed 's/^/    /'; }
shot pasted-frame

step "Ctrl+L opens Listen, which says it listens"
"$make_recording" "$work/live.wav" rate=44100 seed=4 >"$work/live-sent"
key ctrl+l
hear "the Listen window says what it listens to" 'Listen dialog Listening to .* at 44,100 Hz\.' 'Stop push button\.'
step "Alt+S stops listening"
alt s
hear "stopping is said" 'notification Listening stopped\.'
step "Alt+S listens again, and a frame is played into the sound input"
alt s
sleep 2
paplay --device=beacon "$work/live.wav" &
player=$!
desktop_track "$player"
wait "$player" || fail "paplay ended with $?"
# Orca names the window the notice comes from first, and may say its two sentences apart.
hear "the frame heard is said, with what it filled" 'Listen dialog.*' \
    'notification Frame heard at [0-9:]+ put into the boxes\.( Filled 16 channels\.)?' '(.* )?Filled 16 channels\.'
sleep 2
[ "$(count '.*Frame heard.*')" = 1 ] && [ "$(count '.*Filled 16.*')" = 1 ] && pass "the frame is said once" ||
    { fail "the frame was said more than once:"; said | sed 's/^/    /'; }
shot listen-heard
step "Escape closes Listen"
# Once Orca has worked through the flood of events that filling the boxes sends: it drops
# what comes while the flood is in its queue, which took it some seconds here, more when busy.
sleep 20
key Escape
hear "back in the main window" 'Kavrin CW Telemetry Decoder frame\.'

step "Exit"
alt x
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Alt+X did not end the program" || pass "Alt+X ends the program"

if [ "$failures" != 0 ]; then
    echo "--- everything Orca said:"
    cat "$heard"
    echo "screenshots in $shots"
fi
desktop_summary
