#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command beside a sound server of its own whose default source "beaconin" hears
# what is played to the sink "beacon" (paplay --device=beacon FILE). The command's status is
# the script's. Usage: with-sound.sh COMMAND [ARGUMENT...]
set -euo pipefail
. "$(dirname "$0")/testdesktop.sh"
desktop_begin
desktop_pulse
desktop_null_sink beacon
desktop_remap_source beaconin beacon
status=0
"$@" || status=$?
exit "$status"
