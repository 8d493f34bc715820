#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the drawn window icon and satellite picture into the files the program ships.
# Needs librsvg2-bin and imagemagick; run it after editing either SVG.
set -eu
cd "$(dirname "$0")/../ui/images"
rsvg-convert -w 32 -h 32 icon.svg -o icon.png
rsvg-convert -w 211 -h 300 satellite.svg -o satellite.png
convert satellite.png -quality 90 satellite.jpg
rm satellite.png
