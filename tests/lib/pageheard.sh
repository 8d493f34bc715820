# SPDX-License-Identifier: GPL-3.0-or-later
# What Orca says of the page's own dialogs, the same in every browser, for the page's Orca
# tests, which source this file after heard.sh and define `shot NAME`.
#
#   page_hear_long_refusal US   the message box for a recording too long for the browser,
#                               said once, whole; Escape gives the focus back to US, holding US
#   page_hear_two_frames US     the chooser for a text file of two frames, the same
#   page_hear_no_input          Alt+L where the browser finds no sound input: said once
#   page_hear_refused_input     Alt+L where the microphone is not allowed: said once
#   page_hear_lost_input NAME   the input NAME (a pattern) lost while listening: said once

page_hear_long_refusal() { # US
    hear "the refusal is said whole, with its title and button" \
        'Too long for the browser dialog long\.wav holds 1 h 2 min of sound, too long for the browser, which decodes a whole recording at once: .*' \
        ' ?Open it in the desktop program, Kavrin CW Telemetry Decoder, or decode it with kavrin-decode: .*' 'OK push button\.'
    sleep 1
    once "once" '.*Too long for the browser.*' '.*Open it in the desktop program.*'
    shot too-long
    step "Escape closes the message"
    xdotool key Escape
    hear "back in US" "US, OnBoard Voltage entry $1\\."
}

page_hear_two_frames() { # US
    # The focus given back to US first, then the chooser's title, its list and the row chosen.
    hear "the chooser is said, the last frame chosen" \
        '2 frames in two-frames\.txt: choose one to fill the boxes dialog' \
        '2 frames in two-frames\.txt: choose one to fill the boxes List with 2 items' \
        '2026-12-22T06:52:00Z, line 2: 142 not read 96 25 15 0 10 30 99 18 1 2 3 4 5 not read\.'
    sleep 1
    once "once" '.*List with 2 items.*'
    shot two-frames
    step "Escape closes the chooser"
    xdotool key Escape
    hear "back in US" "US, OnBoard Voltage entry $1\\."
}

# Alt+L where listening cannot start: the view opens and says why, once, and that is all.
page_hear_listen_fails() { # SHOT WHAT PATTERN ONCE
    xdotool key alt+l
    # The browser's own notice (Chromium's of a blocked microphone) may come first, and speech
    # may cut the line in two.
    hear_run "$2" "$3"
    sleep 1
    once "once" "$4"
    shot "$1"
}

page_hear_no_input() {
    page_hear_listen_fails no-input "the missing input is said" 'No sound input was found; listening stopped\.' \
        '.*No sound input.*'
}

page_hear_refused_input() {
    page_hear_listen_fails refused "the refusal is said" \
        'The browser did not allow the sound input; listening stopped\. ?Allow this page the microphone, then Start\.' \
        '.*did not allow.*'
}

# After the step in which the input went: nothing else of Listen is said with it.
page_hear_lost_input() { # NAME
    hear "the lost input is said" "The sound input “$1” was lost; listening stopped\\."
    sleep 1
    once "once" '.*was lost.*'
    [ "$(count '.*Listening stopped.*')" = 0 ] && pass "not as a plain stop" || { fail "said as a stop too:"; said | sed 's/^/    /'; }
    shot lost
}
