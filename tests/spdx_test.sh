#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every tracked source file names its licence in an SPDX line at its top: the first line, or
# the second after a "#!" line or an XML declaration. Byte-exact data, images and the files
# whose format allows no comment are covered by packaging/copyright instead.
# Usage: spdx_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
. "$(dirname "$0")/lib/testdesktop.sh"
git=(git -C "$source" -c "safe.directory=$source")
if ! "${git[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "skipped: $source is not a git checkout"
    exit 77
fi
while IFS= read -r -d '' file; do
    case "$file" in
    fuzz/corpus/* | tests/fixtures/* | *.png | *.jpg | *.jpeg | *.svg | *.ico | *.json | *.md | LICENSE | \
        packaging/changelog | packaging/copyright) continue ;;
    esac
    [ -f "$source/$file" ] || continue # deleted but not yet committed
    if ! head -n 2 "$source/$file" | grep -qE '(^|[^[:alnum:]])SPDX-License-Identifier: [A-Za-z0-9.+-]+'; then
        fail "no SPDX line at the top of $file"
    fi
done < <("${git[@]}" ls-files -z)
[ "$failures" = 0 ] && pass "every tracked source file carries an SPDX line"
desktop_summary
