#!/bin/bash
# Builds the Debian package, installs it with apt-get, starts the installed program from its
# desktop entry under Xvfb, sees its window and its working directory, and removes it again.
# Usage: deb_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$(realpath "$1")
id=$2
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "skipped: installing a package needs root and apt-get"
    exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pkill -x kavrin-telemetr 2>/dev/null || true
    DEBIAN_FRONTEND=noninteractive apt-get remove -y kavrin-telemetry >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/kavrin-telemetry_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 fonts-liberation; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
        { echo "FAIL: $needed missing from Depends"; exit 1; }
done

DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
[ -x /usr/bin/kavrin-telemetry ]
[ -f "/usr/share/applications/$id.desktop" ]
[ -f "/usr/share/icons/hicolor/32x32/apps/$id.png" ]

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&3
export DISPLAY=":$display"

# Started as the desktop's menu starts it: from the entry, by a launcher elsewhere.
home="$work/home"
mkdir -p "$home"
(cd / && HOME="$home" gio launch "/usr/share/applications/$id.desktop")
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kavrin CW Telemetry Decoder$' | head -1)
[ -n "$window" ] || { echo "FAIL: no window"; exit 1; }
pid=$(xdotool getwindowpid "$window" 2>/dev/null || pgrep -x kavrin-telemetr | head -1)
cwd=$(readlink "/proc/$pid/cwd")
[ "$cwd" = "$home" ] || { echo "FAIL: working directory $cwd, not $home"; exit 1; }
[ "$(readlink "/proc/$pid/exe")" = /usr/bin/kavrin-telemetry ]
echo "the installed program shows its window, working in the user's home"
