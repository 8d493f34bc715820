#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The web page in a real Chromium with the Orca screen reader on a private desktop: what a
# blind listener hears from Listen (started, a frame heard and put into the boxes, stopped,
# no input found, the input refused, the input lost), from a recording the page refuses and from
# the chooser a file of two frames opens. The sound input is Chromium's fake one, fed once from a
# generated recording, and at the end a PulseAudio of the test's own, ended while Listen listens.
# Speech goes to a file through speech-dispatcher.
# Usage: web_orca_test.sh PAGE MAKE_RECORDING [SCREENSHOT_DIR]
# Only one Orca may run on the machine: the script waits for /tmp/kavrin-orca.lock, unless
# KAVRIN_ORCA_LOCKED=1 says that its caller holds it.
set -euo pipefail

page=$(realpath "$1")
make_recording=$(realpath "$2")
shots=${3:-$PWD/web-orca-shots}
mkdir -p "$shots"
chromium=${KAVRIN_CHROMIUM:-/usr/lib/chromium/chromium}
for tool in Xvfb dbus-daemon openbox speech-dispatcher orca xdotool pulseaudio pactl "$chromium" "${KAVRIN_NODE:-node}"; do
    command -v "$tool" >/dev/null || { echo "web_orca_test: $tool is not installed"; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/testdesktop.sh"
. "$here/lib/heard.sh"
. "$here/lib/pageheard.sh"

heard_orca_lock web_orca_test

desktop_begin
desktop_home
heard=$work/heard.txt
mkdir -p "$work/prefs" "$work/files"
heard_desktop
heard_orca
heard_wait_for_orca

recording=$work/files/live.wav
"${KAVRIN_NODE:-node}" "$make_recording" "$recording" rate=44100 wpm=40 seed=4 lead=0.5 >"$work/sent"
read -r _ _ us _ <"$work/sent" # the frame's first value, which goes into US
seconds=$(( ($(stat -c %s "$recording") - 44) / 2 / 44100 + 1 ))

# Chromium will not start as root with its sandbox; nobody else needs it off.
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
runs=0
browser() { # ARGUMENT...: the page in a Chromium of a fresh profile, its pid in $browser
    runs=$((runs + 1))
    profile=$work/chromium$runs
    "$chromium" "${sandbox[@]}" --user-data-dir="$profile" --no-first-run --no-default-browser-check \
        --disable-background-networking --disable-component-update --disable-sync --password-store=basic \
        --window-size=1200,1000 --force-renderer-accessibility "$@" \
        "file://$page" >>"$work/log/chromium" 2>&1 &
    browser=$!
    desktop_track $browser
}
# Ends the Chromium started last; its own helpers end with it, before its profile goes.
browser_end() {
    kill "$browser" 2>/dev/null || true
    wait "$browser" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -f -- "--user-data-dir=$profile" >/dev/null || return 0; sleep 0.1; done
}
browser --use-fake-ui-for-media-stream --use-fake-device-for-media-stream "--use-file-for-fake-audio-capture=$recording%noloop"

shot() { import -window root "$shots/$1.png" 2>/dev/null || true; }

step "the page opens with the focus in US"
hear "the first box is named" 'US, OnBoard Voltage entry\.'

step "Alt+L listens"
xdotool key alt+l
started=$SECONDS
hear "Listen says what it listens to" 'region Listen' 'Stop push button\.' \
    'Listening to “Fake Default Audio Input” at 44100 Hz\.'
sleep 1
once "once" '.*Listening to.*'
shot listening

step "the frame, heard while listening, fills the boxes"
sleep $((seconds - (SECONDS - started) > 0 ? seconds - (SECONDS - started) : 0))
# About a second after its closing word, while listening: one entry, which Orca may say in two parts.
hear_run "the frame heard fills the boxes" 'Frame heard at [0-9:]+( [AP]M)? put into the boxes\. Filled 16 channels\.'
once "each is said once" '.*Frame heard.*' '.*Filled 16.*'

step "Stop once the recording has played"
xdotool key Return
hear "stopping is said" 'Listening stopped\.'
sleep 1
[ "$(count '.*Frame heard.*')" = 0 ] && [ "$(count '.*stopped.*')" = 1 ] &&
    pass "once, and the frame not again" || { fail "said:"; said | sed 's/^/    /'; }
shot stopped

step "Escape closes Listen"
xdotool key Escape
hear "back in US, which holds the frame's first value" "US, OnBoard Voltage entry $us\\."

# Alt+O, then the path into the browser's own file chooser, whose location box takes it. Its
# Open button by its mnemonic: Return in the location box closes the chooser with no file.
open_file() { # PATH
    xdotool key alt+o
    hear "the browser's file chooser opens" 'Open File file chooser\.|Files\.'
    xdotool key ctrl+l
    xdotool type --delay 20 "$1"
    # A person reads what they typed; Orca is still busy with the chooser's completions.
    sleep 1
    xdotool key alt+o
}

step "Alt+O opens a recording too long for the browser"
long=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import sound_formats as s; print(s.long_file(sys.argv[2], "wav"))' \
    "$here" "$work/files")
open_file "$long"
page_hear_long_refusal "$us"

step "Alt+O opens a text file of two frames"
open_file "$here/fixtures/two-frames.txt"
page_hear_two_frames "$us"

step "Alt+L where the browser finds no sound input"
browser_end
# No fake device, and this desktop has no sound server.
browser --use-fake-ui-for-media-stream
hear "the page opens again" 'US, OnBoard Voltage entry\.'
page_hear_no_input
browser_end

step "Alt+L where the microphone is not allowed"
browser --deny-permission-prompts --use-fake-device-for-media-stream
hear "the page opens again" 'US, OnBoard Voltage entry\.'
page_hear_refused_input
browser_end

step "Alt+L on a sound server that then ends"
desktop_pulse
pulse=${desktop_pids[-1]}
desktop_null_sink beacon
desktop_remap_source beaconin beacon
browser --use-fake-ui-for-media-stream
hear "the page opens again" 'US, OnBoard Voltage entry\.'
xdotool key alt+l
hear "Listen says what it listens to" 'Listening to “Default” at [0-9]+ Hz\.'
step "the sound server ends while listening"
kill "$pulse"
page_hear_lost_input Default
browser_end

if [ "$failures" != 0 ]; then
    echo "--- everything Orca said:"
    cat "$heard"
    echo "screenshots in $shots"
fi
desktop_summary
