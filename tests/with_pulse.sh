#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a PulseAudio server of its own, in a runtime folder of its own, whose
# default source "beaconin" hears what is played to the sink "beacon" (paplay --device=beacon).
# Qt lists no monitor sources, hence the remapped one. The server is ended by its pid.
set -eu
dir=$(mktemp -d)
chmod 700 "$dir"
export XDG_RUNTIME_DIR="$dir" HOME="$dir" PULSE_RUNTIME_PATH="$dir/pulse"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS || true
cleanup() {
    if [ -s "$dir/pulse/pid" ]; then
        pid=$(cat "$dir/pulse/pid")
        kill "$pid" 2>/dev/null || true
        # Wait for it to go, so that its folder can be removed.
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
pulseaudio --daemonize=yes --exit-idle-time=-1 -n -L module-native-protocol-unix -L module-always-sink \
    --log-target=file:"$dir/pulse.log" 2>/dev/null
pactl load-module module-null-sink sink_name=beacon >/dev/null
pactl load-module module-remap-source master=beacon.monitor source_name=beaconin >/dev/null
pactl set-default-source beaconin
"$@"
