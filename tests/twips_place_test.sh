#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Pixel places the desktop tests click at, worked out by hand from the twips of the window's
# design (15 twips a pixel, the entry grid inside the frame at 240,720), against the tool
# that reads them from the table: a slip in the table cannot pass both.
# Usage: twips_place_test.sh TWIPS_PLACE
set -euo pipefail
. "$(dirname "$0")/lib/testdesktop.sh"
tool=$1
while read -r control index expected; do
    seen=$("$tool" "$control" "$index")
    [ "$seen" = "$expected" ] && pass "$control $index at $seen" || fail "$control $index: $seen, not $expected"
done <<'EOF_PLACES'
Text1 0 64 80 33 19 80 89
Text1 3 304 80 33 19 320 89
Text1 9 144 104 33 19 160 113
Label1 8 24 104 33 17 40 112
Text2 0 200 152 41 19 220 161
Text2 15 488 320 41 19 508 329
Label3 9 536 176 17 17 544 184
Text3 1 168 16 65 19 200 25
Command1 0 576 312 49 25 600 324
CommandExit 0 640 312 49 25 664 324
form2.Label4 0 48 96 209 17 152 104
EOF_PLACES
for wrong in "Text1 16" "Label3 10" "Nothing 0" "form2.Text1 0"; do
    # shellcheck disable=SC2086
    "$tool" $wrong >/dev/null 2>&1 && fail "$wrong gave a place" || pass "$wrong is refused"
done
desktop_summary
