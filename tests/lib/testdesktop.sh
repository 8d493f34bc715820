# SPDX-License-Identifier: GPL-3.0-or-later
# A private test desktop for the bash test scripts, which source this file. Each part starts
# only when a script asks for it: a display, a session bus, the accessibility bus, a window
# manager, a sound server, speech into a file. At exit only what was started here is ended,
# by pid, newest first, and the work folder goes with it. Also the checks' pass/fail lines
# and their summary.
#
#   desktop_begin              $work: a fresh folder, removed at exit
#   desktop_home               HOME, XDG_RUNTIME_DIR and XDG_DATA_HOME inside $work
#   desktop_xvfb [SCREEN]      DISPLAY: an Xvfb of its own (-displayfd), 1280x1024x24 at 96 dpi
#   desktop_weston             WAYLAND_DISPLAY: a headless weston of its own
#   desktop_dbus               DBUS_SESSION_BUS_ADDRESS: a private session bus
#   desktop_atspi              the accessibility bus on that session bus
#   desktop_openbox            a window manager on the display
#   desktop_pulse              PULSE_SERVER: a PulseAudio with its own runtime folder
#   desktop_null_sink NAME     a sink that plays into nothing; NAME.monitor hears it
#   desktop_remap_source NAME MASTER   a real-looking source fed by MASTER, made the default
#   desktop_speechd FILE       speech-dispatcher writing each utterance as a line of FILE
#   desktop_track PID          a process started by the script, ended at exit
#   desktop_place CONTROL [I]  "cx cy": a control's centre in client pixels, from the twips
#                              table through $KAVRIN_TWIPS_PLACE
#   desktop_rect CONTROL [I]   "x y w h": the control's rectangle in client pixels, the same way
#   pass WHAT / fail WHAT / fail_now WHAT / desktop_summary

desktop_pids=()
failures=0
passes=0

pass() { echo "ok: $*"; passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A failure after which nothing more can be checked.
fail_now() { fail "$@"; exit 1; }

# The closing line, "N passed, N failed"; the status is 1 when anything failed.
desktop_summary() {
    echo "$passes passed, $failures failed"
    [ "$failures" = 0 ]
}

desktop_track() { desktop_pids+=("$@"); }

desktop_begin() {
    work=$(mktemp -d)
    mkdir -p "$work/log"
    trap desktop_end EXIT
}

desktop_end() {
    local status=$? i pid watchdog
    for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
        kill "${desktop_pids[$i]}" 2>/dev/null || true
    done
    # Children are reaped; one that ignores the request is ended harder after five seconds.
    if [ ${#desktop_pids[@]} -gt 0 ]; then
        (sleep 5 && kill -KILL "${desktop_pids[@]}" 2>/dev/null) >/dev/null 2>&1 &
        watchdog=$!
        for pid in "${desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
        kill "$watchdog" 2>/dev/null || true
        wait "$watchdog" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}

desktop_twips_place() { # [form2.]CONTROL [INDEX]
    "${KAVRIN_TWIPS_PLACE:?the twips-place tool is not named}" "$@" || fail_now "no place for $*"
}
desktop_place() { # [form2.]CONTROL [INDEX]
    local place
    place=$(desktop_twips_place "$@") || exit 1
    read -r _ _ _ _ cx cy <<<"$place"
    echo "$cx $cy"
}
desktop_rect() { # [form2.]CONTROL [INDEX]
    local place
    place=$(desktop_twips_place "$@") || exit 1
    read -r x y w h _ <<<"$place"
    echo "$x $y $w $h"
}

desktop_home() {
    export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/home/.local/share
    mkdir -p "$HOME"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

desktop_xvfb() { # [SCREEN]
    local fd display
    exec {fd}<> <(:)
    # No reset when the last client leaves: a client that comes just then (openbox after the
    # accessibility bus's launcher has set its property) would find no server.
    Xvfb -displayfd "$fd" -screen 0 "${1:-1280x1024x24}" -dpi 96 -nolisten tcp -noreset >"$work/log/xvfb" 2>&1 &
    desktop_track $!
    read -r -t 20 display <&"$fd" || { cat "$work/log/xvfb"; fail_now "Xvfb did not start"; }
    exec {fd}<&-
    export DISPLAY=":$display"
}

desktop_weston() {
    local runtime=${XDG_RUNTIME_DIR:-}
    if [ -z "$runtime" ]; then
        export XDG_RUNTIME_DIR=$work/run
        mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    fi
    weston --backend=headless-backend.so --socket=kavrin-test --idle-time=0 >"$work/log/weston" 2>&1 &
    desktop_track $!
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/kavrin-test" ] && break
        sleep 0.1
    done
    [ -S "$XDG_RUNTIME_DIR/kavrin-test" ] || { cat "$work/log/weston"; fail_now "weston did not start"; }
    export WAYLAND_DISPLAY=kavrin-test
}

desktop_dbus() {
    local fd address
    exec {fd}<> <(:)
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" --print-address="$fd" \
        >"$work/log/dbus" 2>&1 &
    desktop_track $!
    read -r -t 20 address <&"$fd" || { cat "$work/log/dbus"; fail_now "the session bus did not start"; }
    exec {fd}<&-
    export DBUS_SESSION_BUS_ADDRESS=$address
}

desktop_atspi() {
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/log/atspi" 2>&1 &
    desktop_track $!
}

desktop_openbox() {
    openbox --sm-disable >"$work/log/openbox" 2>&1 &
    desktop_track $!
    # Windows mapped before openbox manages the screen would keep no frame.
    # A busy machine has been seen to take over five seconds.
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    cat "$work/log/openbox"
    fail_now "openbox did not start"
}

desktop_pulse() {
    local runtime=$work/pulse
    mkdir -p -m 700 "$runtime" "$runtime/home"
    # Its own runtime folder and home: nothing of a user's sound server is read or changed.
    XDG_RUNTIME_DIR=$runtime HOME=$runtime/home pulseaudio --daemonize=no --exit-idle-time=-1 -n \
        --use-pid-file=no --disallow-exit -L module-native-protocol-unix -L module-always-sink \
        >"$work/log/pulse" 2>&1 &
    desktop_track $!
    export PULSE_SERVER=unix:$runtime/pulse/native PULSE_COOKIE=$runtime/home/.config/pulse/cookie
    # pactl waits without end on a server that has taken the connection but not answered.
    local until=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$until" ]; do
        timeout 5 pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    cat "$work/log/pulse"
    fail_now "PulseAudio did not start"
}

desktop_null_sink() { # NAME
    timeout 20 pactl load-module module-null-sink "sink_name=$1" >/dev/null || fail_now "no null sink $1"
}

# Programs that leave out monitor sources find a source of their own name here.
desktop_remap_source() { # NAME MASTER
    timeout 20 pactl load-module module-remap-source "master=$2.monitor" "source_name=$1" >/dev/null &&
        timeout 20 pactl set-default-source "$1" || fail_now "no source $1"
}

desktop_speechd() { # FILE
    local heard=$1 conf=$work/speechd
    : >"$heard"
    mkdir -p "$conf/modules"
    cat >"$conf/speechd.conf" <<EOF
AddModule "heard" "sd_generic" "heard.conf"
DefaultModule heard
LanguageDefaultModule "en" "heard"
LogDir "$work/log"
AudioOutputMethod "alsa"
AudioALSADevice "default"
EOF
    cat >"$conf/modules/heard.conf" <<EOF
Debug 0
GenericExecuteSynth "echo \'\$DATA\' >> $heard"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
EOF
    # speech-dispatcher opens an audio device even for this module: ALSA's null one will do.
    printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
    speech-dispatcher -s -t 0 -C "$conf" -L "$work/log" >"$work/log/speechd" 2>&1 &
    desktop_track $!
    # A client started before the socket is there would start a speech-dispatcher of its own.
    local socket=$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock
    for _ in $(seq 100); do [ -S "$socket" ] && return 0; sleep 0.1; done
    cat "$work/log/speechd"
    fail_now "speech-dispatcher did not start"
}
