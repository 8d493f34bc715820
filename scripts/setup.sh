#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing for building (and, with "test", for testing).
set -eu

packages="cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins libgl-dev fonts-liberation libbenchmark-dev libfast-float-dev libfmt-dev libsqlite3-dev libsndfile1-dev qt6-multimedia-dev pkg-config qt6-charts-dev qt6-svg-dev libqt6opengl6-dev"
if [ "${1:-}" = bench ]; then
    packages="$packages multimon-ng sox gnuplot-nox"
fi
if [ "${1:-}" = test ]; then
    packages="$packages sqlite3 clang libclang-rt-14-dev valgrind dpkg-dev desktop-file-utils appstream libglib2.0-bin wine wine64 g++-mingw-w64-x86-64-posix qt6-base-private-dev googletest libgtest-dev libicu-dev xvfb xauth xdotool xclip x11-utils imagemagick openbox wmctrl lintian weston qt6-wayland git orca speech-dispatcher at-spi2-core python3-pyatspi dbus-daemon dbus-x11 pulseaudio pulseaudio-utils qt6-gtk-platformtheme gnome-themes-extra fonts-urw-base35 fonts-wqy-microhei fonts-thai-tlwg-ttf emscripten nodejs zopfli chromium chromium-driver python3-selenium firefox-esr python3-websockets sox libsox-fmt-base libsox-fmt-mp3 flac vorbis-tools opus-tools"
fi

missing=
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
        missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
echo "Installing:$missing"
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
