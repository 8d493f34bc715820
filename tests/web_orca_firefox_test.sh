#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The web page in a real Firefox with the Orca screen reader on a private desktop: what a blind
# listener hears at load, typing a value, from Open (the browser's file chooser, a recording the
# page refuses, the page's chooser of frames) and from Listen: in a Firefox with no sound server,
# whose audio never starts, with no sound input, with the microphone not allowed, and on a
# PulseAudio of the test's own, fed a generated recording, whose frame is heard and whose source
# then goes while Listen listens. Speech goes to a file through speech-dispatcher.
# Usage: web_orca_firefox_test.sh PAGE MAKE_RECORDING [SCREENSHOT_DIR]
# Only one Orca may run on the machine: the script waits for /tmp/kavrin-orca.lock, unless
# KAVRIN_ORCA_LOCKED=1 says that its caller holds it.
set -euo pipefail

page=$(realpath "$1")
make_recording=$(realpath "$2")
shots=${3:-$PWD/web-orca-firefox-shots}
mkdir -p "$shots"
firefox=${KAVRIN_FIREFOX:-$(command -v firefox-esr || command -v firefox || echo firefox-esr)}
for tool in Xvfb dbus-daemon openbox speech-dispatcher orca xdotool pulseaudio pactl paplay "$firefox" "${KAVRIN_NODE:-node}"; do
    command -v "$tool" >/dev/null || { echo "web_orca_firefox_test: $tool is not installed"; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/testdesktop.sh"
. "$here/lib/heard.sh"
. "$here/lib/pageheard.sh"

heard_orca_lock web_orca_firefox_test

desktop_begin
desktop_home
heard=$work/heard.txt
# Firefox's home, where the files opened are: a short path to type into the file chooser, in a
# folder whose few entries the chooser's completion lists at once (the temporary folder may
# hold thousands, which keep Orca busy for seconds).
files=$work/firefox-home/files
mkdir -p "$work/prefs" "$files"
heard_desktop
heard_orca
heard_wait_for_orca

recording=$work/live.wav
"${KAVRIN_NODE:-node}" "$make_recording" "$recording" rate=44100 wpm=40 seed=4 lead=1 tone=700 >"$work/sent"
read -r _ _ us _ <"$work/sent" # the frame's first value, which goes into US

runs=0
# The page in a Firefox of a fresh profile, with accessibility on, its pid in $browser; the
# arguments are the environment it runs in (a sound server, or none) and then its preferences.
browser() { # [NAME=VALUE]... -- [PREFERENCE VALUE]...
    local environment=()
    while [ "$1" != -- ]; do environment+=("$1"); shift; done
    shift
    runs=$((runs + 1))
    profile=$work/firefox$runs
    mkdir -p "$profile"
    {
        # No first-run pages, no network, no portal for the file chooser (none runs here).
        for pref in 'browser.shell.checkDefaultBrowser false' 'browser.startup.homepage_override.mstone "ignore"' \
            'browser.aboutwelcome.enabled false' 'datareporting.policy.dataSubmissionEnabled false' \
            'datareporting.policy.firstRunURL ""' 'toolkit.telemetry.reportingpolicy.firstRun false' \
            'app.update.disabledForTesting true' 'network.captive-portal-service.enabled false' \
            'network.connectivity-service.enabled false' 'browser.sessionstore.resume_from_crash false' \
            'intl.locale.requested "en-US"' 'intl.regional_prefs.use_os_locales false' \
            'widget.use-xdg-desktop-portal.file-picker 0' 'media.navigator.permission.disabled true' "$@"; do
            echo "user_pref(\"${pref%% *}\", ${pref#* });"
        done
    } >"$profile/user.js"
    # A home of its own: the desktop's null ALSA device (speech's) would give it a sound output.
    env HOME="$work/firefox-home" GNOME_ACCESSIBILITY=1 "${environment[@]}" \
        "$firefox" --no-remote --profile "$profile" --width 1200 --height 1000 "file://$page" >>"$work/log/firefox" 2>&1 &
    browser=$!
    desktop_track $browser
}
# Ends the Firefox started last; its content processes end with it, before its profile goes.
browser_end() {
    kill "$browser" 2>/dev/null || true
    wait "$browser" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -f -- "-contentproc .*-parentPid $browser( |$)" >/dev/null || return 0; sleep 0.1; done
}

shot() { import -window root "$shots/$1.png" 2>/dev/null || true; }

# No sound server (and PulseAudio the only one tried, as where none is installed): Listen opens
# Firefox's fake input, and Firefox's audio never starts.
browser "PULSE_SERVER=unix:$work/no-sound-server" -- 'media.navigator.streams.fake true' 'media.cubeb.backend "pulse"'

step "the page opens with the focus in US"
hear "the first box is named" 'US, OnBoard Voltage entry\.'
shot loaded

step "typing a value into US"
xdotool type --delay 150 120
# Each key's reading goes to a live region, which may drop one overtaken by the next: the
# last is said, once.
hear "the reading is said" "10\\.44 V, in range"
sleep 1
once "once" '10\.44 V.*'
shot typed

# Alt+O, then the path into the browser's own file chooser (GTK's), whose location box takes
# it; Orca is heard out before each key, as it makes the keys reach the chooser late.
open_file() { # PATH
    step "the browser's file chooser"
    xdotool key alt+o
    hear "the browser's file chooser opens" 'Files\.' 'table with [0-9]+ rows? 4 columns\.?'
    sleep 1
    xdotool key ctrl+l
    hear "its location box" 'text\.'
    xdotool type --delay 20 "$1"
    sleep 2
    xdotool key Return
    # Orca names the window coming back, or goes straight to the box that takes the focus.
    hear "the page's window again" 'Kavrin CW Telemetry Decoder — Mozilla Firefox frame\.|US, OnBoard Voltage entry.*'
}

step "Alt+O opens a recording too long for the browser"
long=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import sound_formats as s; print(s.long_file(sys.argv[2], "wav"))' \
    "$here" "$files")
open_file "~/files/${long##*/}"
page_hear_long_refusal 120

step "Alt+O opens a text file of two frames"
cp "$here/fixtures/two-frames.txt" "$files"
open_file "~/files/two-frames.txt"
page_hear_two_frames 120

step "Alt+L where the browser's audio cannot start"
xdotool key alt+l
hear "Listen says what it listens to" 'region Listen' 'Stop push button\.' 'Listening to “.*” at [0-9]+ Hz\.'
hear_run "the silence is said whole" \
    'No sound comes from the input: the browser’s audio has not started \(it may have no sound output device\)\. Still listening\.'
sleep 2
once "once" '.*No sound comes.*'
shot silent
xdotool key Return
hear "stopping is said" 'Listening stopped\.'
browser_end

step "Alt+L where the browser finds no sound input"
# No fake input, and no sound server to list one.
browser "PULSE_SERVER=unix:$work/no-sound-server" -- 'media.navigator.streams.fake false' 'media.cubeb.backend "pulse"'
hear "the page opens again" 'US, OnBoard Voltage entry\.'
page_hear_no_input
browser_end

step "Alt+L where the microphone is not allowed"
# Every site's microphone blocked, as a listener may have set it, so the browser asks nothing.
browser "PULSE_SERVER=unix:$work/no-sound-server" -- 'media.navigator.streams.fake true' 'media.cubeb.backend "pulse"' \
    'media.navigator.permission.disabled false' 'permissions.default.microphone 2'
hear "the page opens again" 'US, OnBoard Voltage entry\.'
page_hear_refused_input
browser_end

step "Alt+L on a sound server that hears the beacon"
desktop_pulse
desktop_null_sink beacon
desktop_remap_source beaconin beacon
browser "PULSE_SERVER=$PULSE_SERVER" "PULSE_COOKIE=$PULSE_COOKIE" -- 'media.navigator.streams.fake false'
hear "the page opens again" 'US, OnBoard Voltage entry\.'
xdotool key alt+l
hear "Listen says what it listens to" 'region Listen' 'Stop push button\.' 'Listening to “.*” at [0-9]+ Hz\.'
sleep 1
once "once" '.*Listening to.*'
shot listening

step "the frame, heard while listening, fills the boxes"
paplay --device=beacon "$recording"
hear_run "the frame heard fills the boxes" 'Frame heard at [0-9:]+( [AP]M)? put into the boxes\. Filled 16 channels\.'
sleep 1
once "each is said once" '.*Frame heard.*' '.*Filled 16.*'
shot heard

step "Stop, then Escape closes Listen"
xdotool key Return
hear "stopping is said" 'Listening stopped\.'
xdotool key Escape
hear "back in US, which holds the frame's first value" "US, OnBoard Voltage entry $us\\."

step "Alt+L again, on the same input"
xdotool key alt+l
hear "Listen says what it listens to" 'Listening to “.*” at [0-9]+ Hz\.'
name=$(said | sed -n 's/^.*Listening to “\(.*\)” at [0-9]* Hz\.$/\1/p' | tail -n 1)
step "the input goes while listening"
# As a USB sound card pulled out: the source is gone from the sound server.
pactl unload-module module-remap-source
page_hear_lost_input "$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
browser_end

if [ "$failures" != 0 ] || [ -n "${KAVRIN_ORCA_SAID:-}" ]; then
    echo "--- everything Orca said:"
    cat "$heard"
    echo "screenshots in $shots"
fi
desktop_summary
