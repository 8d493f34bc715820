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

# A window by its title, looked for again while windows come and go (xdotool's --sync trips
# over a window that goes while it looks).
find_window() { # TITLE-REGEX
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail_now "no window titled $1"
}

save() { # WINDOW
    rm -f kavrin_telem.txt
    xdotool windowactivate --sync "$1" key --clearmodifiers alt+s
    for _ in $(seq 40); do [ -f kavrin_telem.txt ] && break; sleep 0.25; done
}

# A recording named with its start time, given as the file argument.
named=$work/satnogs_1234567_2026-12-22T06-40-12.wav
"$make_recording" "$named" rate=44100 seed=3 >sent
read -r -a sent_values <<<"$(cut -f2 sent | sed 's/^RS30 //; s/ RS30$//')"
"$program" "$named" >"$work/log/program" 2>&1 &
app=$!
desktop_track "$app"
main=$(find_window '^Kavrin CW Telemetry Decoder$')
for _ in $(seq 80); do
    save "$main"
    report_holds "${sent_values[@]}" && break
    sleep 0.25
done
shot recording-opened
if report_holds "${sent_values[@]}"; then
    pass "the recording given as argument filled the boxes: ${sent_values[*]}"
else
    fail "report after opening the recording: $(head -12 kavrin_telem.txt 2>/dev/null)"
fi
# The frame's time is the name's start plus its offset, in the local zone (TZ=UTC here).
grep -qE '^Date: .*22.* Time: 06:40:13' kavrin_telem.txt && pass "date and time from the recording's name" ||
    fail "date and time: $(grep -a '^Date' kavrin_telem.txt)"

# Listen: Ctrl+L opens the window and listens to the default input.
"$make_recording" "$work/live.wav" rate=44100 seed=4 >live-sent
read -r -a live_values <<<"$(cut -f2 live-sent | sed 's/^RS30 //; s/ RS30$//')"
xdotool windowactivate --sync "$main" key --clearmodifiers ctrl+l
listen=$(find_window '^Listen$')
sleep 1
shot listen-started
paplay --device=beacon "$work/live.wav" &
player=$!
desktop_track "$player"
wait "$player" || fail "paplay ended with $?"
# The frame comes while listening, a few seconds after its end at most.
for _ in $(seq 40); do
    save "$main"
    report_holds "${live_values[@]}" && break
    sleep 0.25
done
shot listen-heard
if report_holds "${live_values[@]}"; then
    pass "Listen filled the boxes with the frame heard, while listening: ${live_values[*]}"
else
    fail "report after Listen: $(head -12 kavrin_telem.txt 2>/dev/null)"
fi
xdotool windowactivate --sync "$listen" key --clearmodifiers alt+s
sleep 2
shot listen-stopped
kill "$app"
wait "$app" 2>/dev/null || true
desktop_summary
