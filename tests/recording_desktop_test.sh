#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a test desktop of its own, used as a listener would: a generated
# recording given as the file argument fills the boxes (Save's report shows the values);
# Listen (Ctrl+L) hears a frame played in real time into a sound server of the test's own,
# fills the boxes with it, and says when listening stops. Screenshots go to SHOTS.
# Usage: recording_desktop_test.sh PROGRAM MAKE_RECORDING [SHOTS]
set -euo pipefail
program=$(realpath "$1")
make_recording=$(realpath "$2")
shots=${3:-$PWD/recording-shots}
mkdir -p "$shots"
. "$(dirname "$0")/lib/testdesktop.sh"
desktop_begin
desktop_home
desktop_xvfb
desktop_dbus
desktop_openbox
desktop_pulse
desktop_null_sink beacon
desktop_remap_source beaconin beacon
im_import=$(command -v import-im6.q16 || command -v import)
shot() { "$im_import" -window root "$shots/$1.png"; }
cd "$work"

# The report's two raw-value lines hold a frame's values after their mnemonics.
report_holds() { # VALUES...
    local values=("$@") line1 line2
    line1="^US +${values[0]} +IBS +${values[1]} +USUN +${values[2]} "
    line2="SMB +${values[13]} +MRXA +${values[14]} +MRXB +${values[15]}"
    grep -qE "$line1" kavrin_telem.txt 2>/dev/null && grep -qE "$line2" kavrin_telem.txt
}

# What the program was doing when a step did not end: the screen, its windows, the end of
# its log and each of its threads' stack, so that a run on a slow machine says where it stuck.
program_state() {
    shot stuck
    echo "active window: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none)"
    echo "windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | paste -sd '|')"
    tail -20 "$work/log/program" 2>/dev/null
    if command -v gdb >/dev/null && [ -n "${app:-}" ]; then
        timeout 60 gdb -p "$app" -batch -ex 'thread apply all bt 12' 2>&1 | grep -E '^(Thread|#)' | head -120
    fi
}
# A step that must end within SECONDS, or the test ends saying which step it was.
within() { # SECONDS WHAT COMMAND...
    local seconds=$1 what=$2
    shift 2
    timeout "$seconds" "$@" && return 0
    program_state
    fail_now "$what did not end within $seconds s"
}

# A window by its title, looked for again while windows come and go (xdotool's --sync trips
# over a window that goes while it looks).
find_window() { # TITLE-REGEX
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    program_state >&2
    fail_now "no window titled $1"
}

save() { # WINDOW
    rm -f kavrin_telem.txt
    within 30 "activating the window for Save" xdotool windowactivate --sync "$1" key --clearmodifiers alt+s
    for _ in $(seq 20); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
}

# Saves until the report holds VALUES, for up to SECONDS.
save_until_report_holds() { # WINDOW SECONDS VALUES...
    local window=$1 until=$((SECONDS + $2))
    shift 2
    while [ "$SECONDS" -lt "$until" ]; do
        save "$window"
        report_holds "$@" && return 0
        sleep 0.25
    done
    return 1
}

# A recording named with its start time, given as the file argument.
named=$work/satnogs_1234567_2026-12-22T06-40-12.wav
"$make_recording" "$named" rate=44100 seed=3 >sent
read -r -a sent_values <<<"$(cut -f2 sent | sed 's/^RS30 //; s/ RS30$//')"
"$program" "$named" >"$work/log/program" 2>&1 &
app=$!
desktop_track "$app"
main=$(find_window '^Kavrin CW Telemetry Decoder$')
if save_until_report_holds "$main" 60 "${sent_values[@]}"; then
    shot recording-opened
    pass "the recording given as argument filled the boxes: ${sent_values[*]}"
else
    program_state
    fail "report after opening the recording: $(head -12 kavrin_telem.txt 2>/dev/null)"
fi
# The frame's time is the name's start plus its offset, in the local zone (TZ=UTC here).
grep -qE '^Date: .*22.* Time: 06:40:13' kavrin_telem.txt && pass "date and time from the recording's name" ||
    fail "date and time: $(grep -a '^Date' kavrin_telem.txt)"

# Listen: Ctrl+L opens the window and listens to the default input.
"$make_recording" "$work/live.wav" rate=44100 seed=4 >live-sent
read -r -a live_values <<<"$(cut -f2 live-sent | sed 's/^RS30 //; s/ RS30$//')"
within 30 "activating the window for Listen" xdotool windowactivate --sync "$main" key --clearmodifiers ctrl+l
listen=$(find_window '^Listen$')
sleep 1
shot listen-started
timeout 120 paplay --device=beacon "$work/live.wav" &
player=$!
desktop_track "$player"
wait "$player" || fail "paplay ended with $?"
# The frame comes while listening, a few seconds after its end at most.
if save_until_report_holds "$main" 30 "${live_values[@]}"; then
    shot listen-heard
    pass "Listen filled the boxes with the frame heard, while listening: ${live_values[*]}"
else
    program_state
    fail "report after Listen: $(head -12 kavrin_telem.txt 2>/dev/null)"
fi
within 30 "activating the Listen window for Stop" xdotool windowactivate --sync "$listen" key --clearmodifiers alt+s
sleep 2
shot listen-stopped
kill "$app"
wait "$app" 2>/dev/null || true
desktop_summary
