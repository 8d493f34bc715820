#!/bin/sh
# Installs what is missing, builds with warnings as errors and runs every test headless.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON
cmake --build "$root/build"
cd "$root/build"
ctest --output-on-failure --timeout 600
