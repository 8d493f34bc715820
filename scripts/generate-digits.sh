#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates telemetry/digittable.h, the decimal digits of every script, from ICU's data.
# Needs g++ and libicu-dev; run it by hand when the table moves to a newer Unicode version.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -O1 "$root/scripts/generate-digits.cpp" -o "$scratch/generate-digits" \
    $(pkg-config --cflags --libs icu-uc)
"$scratch/generate-digits" >"$scratch/digittable.h"
mv "$scratch/digittable.h" "$root/telemetry/digittable.h"
