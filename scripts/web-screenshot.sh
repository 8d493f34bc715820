#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows the desktop window and the web page side by side on a private X display, types the
# same frame into both, and saves the screen as docs/web-beside-desktop.png.
# Usage: web-screenshot.sh DESKTOP_PROGRAM PAGE
# The twips-place tool is taken from the program's build folder unless KAVRIN_TWIPS_PLACE names it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
page=$(realpath "$2")
. "$root/tests/lib/testdesktop.sh"
desktop_begin
desktop_xvfb 1500x520x24
desktop_openbox

frame=(120 77 96 12 8 7 23 21 19 18 5 3 1 1 0 300)
# Clicks into raw box I of a window whose client area starts at (X, Y), and types its value.
export KAVRIN_TWIPS_PLACE=${KAVRIN_TWIPS_PLACE:-$(dirname "$program")/tests/twips-place}
type_frame() {
    local x=$1 y=$2 px py
    for i in "${!frame[@]}"; do
        read -r px py <<<"$(desktop_place Text1 "$i")"
        xdotool mousemove $((x + px)) $((y + py)) click 1
        xdotool type --delay 20 "${frame[$i]}"
    done
}

(cd "$work" && LANG=en_US.UTF-8 "$program" >/dev/null 2>&1) &
desktop_track $!
main=$(xdotool search --sync --onlyvisible --name '^Kavrin CW Telemetry Decoder$' | head -1)
xdotool windowmove "$main" 10 40
sleep 0.5
eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/{print "wx="$4} /Absolute upper-left Y/{print "wy="$4} /Height:/{print "wh="$2}')"
type_frame "$wx" $((wy + wh - 345))

sandbox=
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
chromium $sandbox --test-type --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --disable-gpu --user-data-dir="$work/chromium" --lang=en-US --window-position=740,10 --window-size=750,500 \
    --app="file://$page" >/dev/null 2>&1 &
desktop_track $! # its profile is written until it has gone
browser=
for _ in $(seq 100); do
    browser=$(xdotool search --onlyvisible --name '^Kavrin CW Telemetry Decoder$' | grep -v "^$main$" | head -1 || true)
    [ -n "$browser" ] && break
    sleep 0.2
done
[ -n "$browser" ] || { echo "the page did not open"; exit 1; }
sleep 2
eval "$(xwininfo -id "$browser" | awk '/Absolute upper-left X/{print "bx="$4} /Absolute upper-left Y/{print "by="$4}')"
# The page's client area: 16 pixels of margin, a 1-pixel border and the 23-pixel menu bar.
type_frame $((bx + 17)) $((by + 17 + 23))
xdotool mousemove 1400 500
sleep 0.5
import -window root "$root/docs/web-beside-desktop.png"
echo "saved $root/docs/web-beside-desktop.png"
