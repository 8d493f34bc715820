#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Morse decoder beside multimon-ng on the same generated recordings (20 WPM, resampled
# once to 22050 Hz with sox): frames read wholly right, wrong digits shown, digits left
# unread, for each case and SNR; then the times on a 10-minute recording (on all cores and on
# one) and how soon a stop ends a decoding under way, each beside its goal. Writes
# docs/cw-bench.md (the table) and docs/cw-bench.png (the plot); the raw figures go to
# build-release/cw-bench.csv and build-release/cw-speed.csv.
# FRAMES frames a point (default 80), JOBS at once (default 4). Below -8 dB a point reads
# more frames, up to DEEP_FRAMES (default 640), until 3000 digits were shown: wrong digits are
# rare there and a share of a few hundred says little.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${FRAMES:-80}
deep=${DEEP_FRAMES:-640}
jobs=${JOBS:-4}
"$root/scripts/setup.sh" bench
command -v multimon-ng >/dev/null && command -v sox >/dev/null && command -v gnuplot >/dev/null || {
    echo "cw-bench needs multimon-ng, sox and gnuplot (Debian: multimon-ng sox gnuplot-nox)"; exit 1; }
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKAVRIN_BUILD_UI=OFF >/dev/null
cmake --build "$root/build-release" --target cw_bench
bench="$root/build-release/bench/cw_bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Points in chunks of ten frames, each chunk its own seed.
run_chunks() {
    BENCH="$bench" SCRATCH="$scratch" xargs -r -P "$jobs" -n 3 sh -c \
        'exec "$BENCH" point "$1" "$2" 10 "$(($3 + 1))" "$SCRATCH"' sh
}
for case in plain drift neighbour carrier fading; do
    for snr in 10 5 0 -3 -6 -8 -10 -12 -15; do
        chunk=0
        while [ $((chunk * 10)) -lt "$frames" ]; do
            echo "$case $snr $chunk"
            chunk=$((chunk + 1))
        done
    done
done | run_chunks >"$scratch/points.csv"
# Deep points: as many more chunks as the shown digits so far say 3000 need, within the cap.
awk -F, -v deep="$deep" '$2 < -8 { k = $1 " " $2; f[k] += $3; s[k] += $6 }
    END { for (k in f) if (s[k] > 0 && s[k] < 3000) {
        want = int(f[k] * 3000 / s[k] * 1.1 + 9.99); if (want > deep) want = deep
        for (c = f[k] / 10; c < want / 10; c++) print k, c } }' "$scratch/points.csv" | run_chunks >>"$scratch/points.csv"

csv="$root/build-release/cw-bench.csv"
echo "case,snr_db,frames,ours_right,multimon_right,ours_shown_digits,ours_wrong_digits,ours_unread_digits,digits_sent" >"$csv"
awk -F, '{ k = $1 "," $2; f[k] += $3; r[k] += $4; m[k] += $5; s[k] += $6; w[k] += $7; u[k] += $8; d[k] += $9 }
    END { for (k in f) print k "," f[k] "," r[k] "," m[k] "," s[k] "," w[k] "," u[k] "," d[k] }' "$scratch/points.csv" |
    sort -t, -k1,1 -k2,2gr >>"$csv"

md="$root/docs/cw-bench.md"
{
    echo "| case | SNR (dB in 2500 Hz) | frames | wholly right (ours) | wholly right (multimon-ng) | digits shown | wrong among shown | digits unread |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    tail -n +2 "$csv" | awk -F, '{ printf "| %s | %+d | %d | %.0f%% | %.0f%% | %d | %d (%.2f%%) | %.0f%% |\n",
        $1, $2, $3, 100 * $4 / $3, 100 * $5 / $3, $6, $7, ($6 ? 100 * $7 / $6 : 0), 100 * $8 / $9 }'
} >"$md"
# Noise alone, ten minutes a seed: no frame may come of it.
seq 1 4 | xargs -P "$jobs" -I{} "$bench" noise {} >"$scratch/noise.csv"
awk -F, '{ n++; f += $3; d += $4 } END { printf "\nNoise alone, %d recordings of ten minutes: %d frames, %d digits in other text.\n", n, f, d }' \
    "$scratch/noise.csv" >>"$md"
cat "$md"

"$bench" speed "$scratch" | tee "$root/build-release/cw-speed.csv"
# Again on one core, where the whole-window analyses share the processor with the reading.
"$bench" speed "$scratch" one-core | tee -a "$root/build-release/cw-speed.csv"
"$bench" cancel | tee -a "$root/build-release/cw-speed.csv"

# Frames right against SNR, both decoders.
for case in plain drift neighbour carrier fading; do
    grep "^$case," "$csv" | awk -F, '{ print $2, 100 * $4 / $3, 100 * $5 / $3 }' | sort -g >"$scratch/$case.dat"
done
gnuplot <<PLOT
set terminal pngcairo size 1000,560 font "Liberation Sans,11"
set output "$root/docs/cw-bench.png"
set title "Beacon frames read wholly right, 20 WPM, noise in 2500 Hz"
set xlabel "SNR (dB in 2500 Hz)"
set ylabel "frames wholly right (%)"
set xrange [-16:11]
set yrange [0:102]
set grid
set key outside right top
plot for [c in "plain drift neighbour carrier fading"] "$scratch/".c.".dat" using 1:2 with linespoints lw 2 title "ours, ".c, \
     for [c in "plain drift neighbour carrier fading"] "$scratch/".c.".dat" using 1:3 with linespoints dt 2 lw 1 title "multimon-ng, ".c
PLOT
echo "plot: $root/docs/cw-bench.png"
