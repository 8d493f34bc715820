#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# kavrin-decode --log of a text file of 200,000 frames, each into an empty log, beside the floor
# of the same run without --log. Usage: decode_log_bench.sh KAVRIN-DECODE
set -eu
decode=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A day's decoder log a minute apart, repeated over months: every frame a new one.
awk 'BEGIN { srand(30)
  for (n = 0; n < 200000; n++) {
    t = n * 60; d = int(t / 86400); s = t % 86400
    printf "RX 435315000 : CW (2026-%02d-%02d %02d:%02dZ): RS30 RS30", 1 + int(d / 28) % 12, 1 + d % 28, int(s / 3600), int(s % 3600 / 60)
    for (i = 0; i < 16; i++) printf " %d", int(rand() * 256)
    printf " RS30\n" } }' >"$work/frames.txt"

# The median of five runs' wall-clock seconds of the command.
median() {
    for run in 1 2 3 4 5; do
        rm -rf "$work/data"
        mkdir "$work/data"
        start=$(date +%s.%N)
        XDG_DATA_HOME="$work/data" "$@" "$work/frames.txt" >/dev/null
        end=$(date +%s.%N)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
    done | sort -n | sed -n 3p
}
plain=$(median "$decode")
logged=$(median "$decode" --log)
printf 'kavrin-decode of 200,000 frames: %.3f s, with --log %.3f s\n' "$plain" "$logged"
awk -v a="$plain" -v b="$logged" 'BEGIN { printf "%-52s %6.2fx (at most 2x)\n", "kavrin-decode --log / the same run without --log", b / a }'
