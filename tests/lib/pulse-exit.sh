#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Qt test that listens through Qt Multimedia. Qt 6.4's PulseAudio connection, ended as
# the process exits, has been seen to abort inside libpulse (an assertion in its main loop)
# after every case had passed; that one abort, after a clean summary, is told and not counted
# as the test's failure. Any other failure stands. Usage: pulse-exit.sh COMMAND [ARGUMENT...]
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" != 0 ] && grep -qE '^Totals: [0-9]+ passed, 0 failed' "$output" &&
    grep -q "Assertion 'm->io_events_please_scan == 0' failed" "$output"; then
    echo "pulse-exit: every case passed; libpulse aborted as Qt ended its connection at exit"
    exit 0
fi
exit "$status"
