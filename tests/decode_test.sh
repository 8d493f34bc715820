#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kavrin-decode on a fldigi log, standard input, CSV read back by Python's csv module, the
# report against its fixture, the exit status of each kind of input, and generated recordings.
set -eu
decode=$1
fixtures=$2
. "$(dirname "$0")/lib/testdesktop.sh"
desktop_begin
tab=$(printf '\t')

# The log: chatter, sent lines and the logger's notes give nothing; three frames with their times.
"$decode" "$fixtures/fldigi.log" >"$work/out" || fail_now "log: exit status $?"
cat >"$work/expected" <<END
2026-12-22T06:40:00Z${tab}120 77 96 150 20 30 25 26 27 28 1 2 3 4 5 6
2008-12-30T11:37:00Z${tab}? 77 1 2 3 ? ? ? ? ? ? ? ? ? ? ?
2026-12-22T06:52:00Z${tab}142 1234 96 25 15 0 ? 30 99 18 1 2 3 4 5 255
END
cmp "$work/out" "$work/expected" || { diff "$work/expected" "$work/out" || true; fail_now "log lines"; }

# Standard input, by default and as -, after a file.
printf 'RS30 1tt 2\n' | "$decode" >"$work/out" || fail_now "stdin: exit status $?"
[ "$(cat "$work/out")" = "${tab}100 2 ? ? ? ? ? ? ? ? ? ? ? ? ? ?" ] || fail_now "stdin gave: $(cat "$work/out")"
printf '1 2 3 4\n' | "$decode" "$fixtures/fldigi.log" - >"$work/out" || fail_now "file and -: exit status $?"
[ "$(sed -n 4p "$work/out")" = "${tab}1 2 3 4 ? ? ? ? ? ? ? ? ? ? ? ?" ] || fail_now "file then -: $(cat "$work/out")"

# CSV, parsed back.
"$decode" --csv "$fixtures/fldigi.log" >"$work/out.csv" || fail_now "csv: exit status $?"
python3 - "$work/out.csv" <<'END' || fail_now "csv"
import csv, sys
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n') and data.count(b'\r\n') == data.count(b'\n') == 4, 'CR LF line ends'
rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))
assert len(rows) == 3, rows
header = list(rows[0].keys())
assert len(header) == 49 and header[:4] == ['received_utc', 'US_raw', 'US_value', 'US_in_range'], header
assert header[-1] == 'MRXB_in_range', header
first, second, third = rows
assert (first['received_utc'], first['US_raw'], first['US_value'], first['US_in_range']) == \
    ('2026-12-22T06:40:00Z', '120', '10.44', '1'), first
assert (second['US_raw'], second['US_value'], second['US_in_range']) == ('', '', ''), second
assert (third['IBS_raw'], third['IBS_value'], third['IBS_in_range']) == ('1234', '24.68', '0'), third
assert (third['TTXA_raw'], third['TTXA_value'], third['TTXA_in_range']) == ('1?0', '', ''), third
assert (third['TNAP_raw'], third['TNAP_value'], third['MRXB_value']) == ('99', '99', '255'), third
END

# The report of the last frame, in German at the frame's time in Berlin.
mkdir "$work/report"
(cd "$work/report" && LC_ALL=de_DE.UTF-8 TZ=Europe/Berlin "$decode" --report "$fixtures/fldigi.log" >/dev/null) ||
    fail_now "report: exit status $?"
cmp "$work/report/kavrin_telem.txt" "$fixtures/report_decoded.txt" || fail_now "report bytes"
[ "$(ls -A "$work/report")" = kavrin_telem.txt ] || fail_now "report left other files: $(ls -A "$work/report")"
# No frame writes no report.
mkdir "$work/none"
(cd "$work/none" && printf 'CQ DE UA3XYZ 599\n' | "$decode" --report >/dev/null) && fail_now "no frame: exit status 0"
[ -z "$(ls -A "$work/none")" ] || fail_now "no frame still wrote a report"

# --log keeps the frames in the log under XDG_DATA_HOME, once however often they are read, and
# a plain sqlite3 finds the file sound.
export XDG_DATA_HOME="$work/data"
logfile="$XDG_DATA_HOME/kavrin-telemetry/observations.sqlite3"
"$decode" --log "$fixtures/fldigi.log" >/dev/null || fail_now "log: exit status $?"
"$decode" --log --csv "$fixtures/fldigi.log" >/dev/null || fail_now "log again: exit status $?"
if command -v sqlite3 >/dev/null; then
    [ "$(sqlite3 "$logfile" 'PRAGMA integrity_check' 'SELECT count(*) FROM observations' \
        "SELECT raw_us || ' ' || raw_ibs || ' ' || source_kind || ' ' || source_name || ':' || source_position FROM observations ORDER BY id LIMIT 1")" = \
        "ok
3
120 77 2 $fixtures/fldigi.log:3" ] || fail_now "log contents: $(sqlite3 "$logfile" 'SELECT * FROM observations')"
fi
# A log folder that may not be written: the run says why and fails, having printed nothing.
# Root may write anywhere, so as root the run is nobody's, with its own copy of the program
# and the input in a folder that nobody may read.
mkdir -p "$work/readonly"
chmod a-w "$work/readonly"
as_user=
if [ "$(id -u)" = 0 ]; then
    shared=$(mktemp -d)
    chmod 755 "$shared"
    cp "$decode" "$fixtures/fldigi.log" "$shared/"
    mkdir "$shared/readonly"
    chmod 555 "$shared/readonly"
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
    readonly_data="$shared/readonly" readonly_decode="$shared/$(basename "$decode")" readonly_input="$shared/fldigi.log"
else
    readonly_data="$work/readonly" readonly_decode="$decode" readonly_input="$fixtures/fldigi.log"
fi
set +e
XDG_DATA_HOME="$readonly_data" $as_user "$readonly_decode" --log "$readonly_input" >"$work/out" 2>"$work/stderr"
status=$?
set -e
chmod u+w "$work/readonly"
[ -z "$as_user" ] || rm -rf "$shared"
[ "$status" = 2 ] || fail_now "read-only log: status $status ($(cat "$work/stderr"))"
grep -q "may not be written" "$work/stderr" || fail_now "read-only log: $(cat "$work/stderr")"
[ ! -s "$work/out" ] || fail_now "read-only log printed frames"
unset XDG_DATA_HOME

# Exit statuses: a table of input, arguments, status, and what standard error must name.
printf 'CQ DE UA3XYZ 599\n120 77 96\n' >"$work/chatter.txt"
head -c 65536 /dev/urandom | tr -d '\n' >"$work/junk.bin"
: >"$work/empty.txt"
status_of() {
    set +e
    "$decode" "$@" >/dev/null 2>"$work/stderr" </dev/null
    status=$?
    set -e
}
while IFS='|' read -r arguments expected names; do
    # shellcheck disable=SC2086
    status_of $arguments
    [ "$status" = "$expected" ] || fail_now "kavrin-decode $arguments: status $status, not $expected"
    if [ -n "$names" ]; then
        [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail_now "kavrin-decode $arguments: not one line on stderr: $(cat "$work/stderr")"
        grep -qF -- "$names" "$work/stderr" || fail_now "kavrin-decode $arguments: stderr does not name $names: $(cat "$work/stderr")"
    else
        [ ! -s "$work/stderr" ] || fail_now "kavrin-decode $arguments: stderr: $(cat "$work/stderr")"
    fi
done <<END
$fixtures/fldigi.log|0|
$work/chatter.txt|1|
$work/empty.txt|1|
$work/junk.bin|1|
-|1|
$work/missing.txt|2|$work/missing.txt: No such file or directory
$work|2|$work: Is a directory
$fixtures/fldigi.log $work/missing.txt|2|missing.txt
--help|0|
--version|0|
--frobnicate|2|--frobnicate
END
[ "$("$decode" --version)" = "kavrin-decode $3" ] || fail_now "version: $("$decode" --version)"
"$decode" --help | grep -q '^Usage: kavrin-decode' || fail_now "help"

# Recordings: the generator's frame at its time from the name, else its offset; found by
# extension and, without one, by content; the received text; damaged files named with why.
make_recording=$4
named=$work/satnogs_1234567_2026-12-22T06-40-12.wav
"$make_recording" "$named" rate=8000 seed=3 >"$work/sent"
sent=$(cut -f2 "$work/sent")
values=$(echo "$sent" | sed 's/^RS30 //; s/ RS30$//')
"$decode" "$named" >"$work/out" || fail "named recording: exit status $?"
[ "$(cat "$work/out")" = "2026-12-22T06:40:13Z${tab}$values" ] || fail "named recording gave: $(cat "$work/out")"
cp "$named" "$work/recording"
"$decode" "$work/recording" >"$work/out" || fail "recording without extension: exit status $?"
[ "$(cat "$work/out")" = "+00:00:01.5${tab}$values" ] || fail "recording without extension gave: $(cat "$work/out")"
"$decode" <"$work/recording" >"$work/out" || fail "recording on stdin: exit status $?"
[ "$(cat "$work/out")" = "+00:00:01.5${tab}$values" ] || fail "recording on stdin gave: $(cat "$work/out")"
"$decode" --text "$named" "$fixtures/fldigi.log" >"$work/out" || fail "--text: exit status $?"
[ "$(sed -n 1p "$work/out")" = "2026-12-22T06:40:13Z${tab}$sent" ] || fail "--text gave: $(cat "$work/out")"
[ "$(sed -n 2p "$work/out")" = "2026-12-22T06:40:00Z${tab}$(grep -m1 '120 77 96' "$fixtures/fldigi.log")" ] ||
    fail "--text of a log gave: $(cat "$work/out")"
"$decode" --csv "$named" >"$work/out.csv" || fail "recording csv: exit status $?"
[ "$(sed -n 2p "$work/out.csv" | cut -d, -f1-2)" = "2026-12-22T06:40:13Z,$(echo "$values" | cut -d' ' -f1)" ] ||
    fail "recording csv gave: $(cat "$work/out.csv")"
head -c 200000 "$named" >"$work/cut.wav"
echo 'RS30 120 77 96' >"$work/text.wav"
head -c 40 "$named" >"$work/header-only"
while IFS='|' read -r arguments expected names; do
    # shellcheck disable=SC2086
    status_of $arguments
    [ "$status" = "$expected" ] || fail "kavrin-decode $arguments: status $status, not $expected"
    grep -qF -- "$names" "$work/stderr" || fail "kavrin-decode $arguments: stderr does not name $names: $(cat "$work/stderr")"
done <<END
$work/cut.wav|2|$work/cut.wav: the file ends early
$work/text.wav|2|$work/text.wav: not a sound file
$work/header-only|2|$work/header-only: 
$work/missing.ogg|2|$work/missing.ogg: cannot be opened (No such file or directory)
--csv --text $named|2|choose one
END
# What a cut-off file held before its end is still printed, unread values as ?.
"$decode" "$work/cut.wav" 2>/dev/null | grep -q "^+00:00:01.5${tab}$(echo "$values" | cut -d' ' -f1-3) " ||
    fail "cut-off recording lost its first values"
pass "kavrin-decode: all cases"
desktop_summary
