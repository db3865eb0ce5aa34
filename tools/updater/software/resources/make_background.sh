#!/bin/sh
# Draws background.jpg (655 x 517), the window's face. The window stretches it
# to 665 x 517, so the unit's buttons are drawn at x * 655/665 to sit under the
# rings at window x 490 and 424. Left and top stay dark for the light texts;
# the strip behind the status line (y 483) is light for its black text.
# Needs ImageMagick. Usage: make_background.sh [OUT.jpg]
set -eu
out=${1:-"$(dirname "$0")/background.jpg"}
convert -size 655x517 gradient:'#2c3646'-'#151a22' \
    -fill '#1f2733' -draw "rectangle 0,0 655,6" \
    -fill none -stroke '#3a4658' -strokewidth 1 -draw "line 37,250 300,250" \
    -stroke none \
    -fill '#0c0f14' -draw "roundrectangle 366,128 606,378 26,26" \
    -fill '#3b4350' -draw "roundrectangle 362,122 602,372 26,26" \
    -fill '#272d36' -draw "roundrectangle 372,132 592,362 20,20" \
    -fill '#0b1a24' -draw "roundrectangle 392,150 572,222 8,8" \
    -fill '#12303f' -draw "roundrectangle 398,156 566,216 6,6" \
    -fill '#2f6f86' -draw "rectangle 408,170 470,176" \
    -fill '#2f6f86' -draw "rectangle 408,184 520,190" \
    -fill '#2f6f86' -draw "rectangle 408,198 490,204" \
    -fill '#101317' -draw "circle 418,258 418,274" \
    -fill '#5b6573' -draw "circle 418,258 418,270" \
    -fill '#101317' -draw "circle 483,258 483,276" \
    -fill '#6b7583' -draw "circle 483,258 483,272" \
    -fill '#8a95a3' -draw "circle 483,258 483,262" \
    -fill '#1a1f26' -draw "roundrectangle 457,352 509,364 5,5" \
    -fill '#9aa3ad' -draw "roundrectangle 466,356 500,360 2,2" \
    -fill '#1a1f26' -draw "rectangle 476,364 490,392" \
    -fill '#1a1f26' -draw "roundrectangle 468,390 498,410 4,4" \
    -fill '#dfe3e8' -draw "rectangle 0,470 655,517" \
    -fill '#c3c9d1' -draw "rectangle 0,470 655,471" \
    -quality 92 "$out"
