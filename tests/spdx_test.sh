#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every tracked source file names its licence in an SPDX line at its top: the first line, or
# the second after a "#!" line or an XML declaration. Byte-exact data, images and the files
# whose format allows no comment are covered by packaging/copyright instead.
# Usage: spdx_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
git=(git -C "$source" -c "safe.directory=$source")
if ! "${git[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "skipped: $source is not a git checkout"
    exit 77
fi
missing=0
while IFS= read -r -d '' file; do
    case "$file" in
    fuzz/corpus/* | tests/fixtures/* | *.png | *.jpg | *.jpeg | *.svg | *.ico | *.json | *.md | LICENSE | \
        packaging/changelog | packaging/copyright) continue ;;
    esac
    [ -f "$source/$file" ] || continue # deleted but not yet committed
    if ! head -n 2 "$source/$file" | grep -qE '(^|[^[:alnum:]])SPDX-License-Identifier: [A-Za-z0-9.+-]+'; then
        echo "no SPDX line at the top of $file"
        missing=$((missing + 1))
    fi
done < <("${git[@]}" ls-files -z)
[ "$missing" = 0 ] || { echo "FAIL: $missing files without an SPDX line"; exit 1; }
echo "every tracked source file carries an SPDX line"
