#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program under a private headless weston and reads the app id its window gives
# the compositor, which must name the desktop entry.
# Usage: wayland_test.sh PROGRAM APP_ID
set -euo pipefail
program=$(realpath "$1")
id=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=kavrin-test
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$work/weston.log"; fail "weston did not start"; }

(cd "$work" && WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 exec "$program") \
    >"$work/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
    grep -q 'set_app_id(' "$work/program.log" && break
    sleep 0.1
done
grep -o 'xdg_toplevel@[0-9]*\.set_app_id("[^"]*")' "$work/program.log" | head -1 | tee "$work/appid"
grep -qF ".set_app_id(\"$id\")" "$work/appid" || { tail -20 "$work/program.log"; fail "app id is not $id"; }
echo "the window's Wayland app id is the desktop entry's name"
