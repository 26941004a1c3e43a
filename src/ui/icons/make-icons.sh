#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick: the 32 x 32 icon (window, tray and
# About box) and the 75 x 47 logo of the About box. The PNGs are committed; run this
# only to change them. Metadata that would change on every run is left out, so the
# files are the same bytes each time.
set -euo pipefail
cd "$(dirname "$0")"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
PNG_OPTS=(-depth 8 -strip -define png:exclude-chunks=date,time)

# Icon: a navy tile with a white "S" and an amber lamp on a line (the serial link).
convert -size 32x32 xc:none \
    -fill '#1f3a7a' -stroke '#0d1f4d' -strokewidth 1 -draw 'roundrectangle 0.5,0.5 31.5,31.5 6,6' \
    -stroke none -fill white -font "$FONT" -pointsize 21 -gravity center -annotate +0-2 'S' \
    -fill '#f2a900' -draw 'rectangle 5,26 26,27' -draw 'circle 26,26.5 28.5,26.5' \
    "${PNG_OPTS[@]}" sarvik-agent.png

# Logo: the icon's colours, the name, and the line with its lamp.
convert -size 75x47 xc:'#1f3a7a' \
    -fill white -font "$FONT" -pointsize 16 -gravity north -annotate +0+6 'Sarvik' \
    -fill '#c9d6f2' -font "$FONT" -pointsize 9 -gravity north -annotate +0+25 'AGENT' \
    -fill '#f2a900' -draw 'rectangle 8,39 62,40' -draw 'circle 65,39.5 68,39.5' \
    "${PNG_OPTS[@]}" logo.png
