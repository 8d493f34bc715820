#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the web page with emscripten and tests it: the core's tests under node, then the
# page itself in headless Chromium (desktop, phone, large text) and headless Firefox, and in a
# real Chromium under Orca. Usage: web.sh [LABEL] (only the tests of that label, e.g. orca).
# Debian's emscripten ships its system libraries prebuilt in a read-only cache. With EM_CACHE
# set (for example to an empty folder in the build tree) they are built there instead.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-web"
# emscripten's own tools load Debian's node modules, also under a node that is not Debian's.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
if [ -n "${EM_CACHE:-}" ]; then
    mkdir -p "$EM_CACHE"
    export EM_FROZEN_CACHE=
fi
# The page tests use Debian's selenium, which a python3 earlier on the PATH (pyenv's) may lack.
python=
for candidate in "$(command -v python3 || true)" /usr/bin/python3; do
    if [ -x "$candidate" ] && "$candidate" -c "import selenium" 2>/dev/null; then python=$candidate; break; fi
done
emcmake cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_WERROR=ON \
    ${python:+"-DPython3_EXECUTABLE=$python"}
cmake --build "$build"
cd "$build" && ctest --output-on-failure --timeout 300 ${1:+-L "^$1\$"}
echo "web page: $build/web/kavrin-telemetry.html ($(wc -c <"$build/web/kavrin-telemetry.html") bytes)"
