#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command on a private test desktop: an X display and a session bus of its own,
# both ended when the command has ended. The command's status is the script's.
# Usage: on-desktop.sh COMMAND [ARGUMENT...]
set -euo pipefail
. "$(dirname "$0")/testdesktop.sh"
desktop_begin
desktop_xvfb
desktop_dbus
status=0
"$@" || status=$?
exit "$status"
