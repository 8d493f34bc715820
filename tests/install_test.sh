#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build tree into a scratch prefix and validates the desktop entry and metainfo.
# Usage: install_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
id=$2
. "$(dirname "$0")/lib/testdesktop.sh"
desktop_begin
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kavrin-telemetry bin/kavrin-decode share/man/man1/kavrin-decode.1.gz share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/32x32/apps/$id.png share/icons/hicolor/scalable/apps/$id.svg \
    share/doc/kavrin-telemetry/copyright share/doc/kavrin-telemetry/changelog.gz share/man/man1/kavrin-telemetry.1.gz; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -x "$prefix/bin/kavrin-telemetry" ]
# A program installed beside the system's libraries has no use for a search path of its own.
! readelf -d "$prefix/bin/kavrin-telemetry" | grep -E '\((RPATH|RUNPATH)\)' ||
    fail "the installed program has an RPATH or RUNPATH"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml"
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
pass "installed files are in place and valid"
desktop_summary
