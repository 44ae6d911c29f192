#!/usr/bin/env bash
# Draws Salvik's icon with ImageMagick and writes salvik.ico beside this
# script: a memory card holding a photo, on a clear background, at the
# sizes Explorer and the task bar ask for. The drawing below is the icon's
# source; the .ico is kept in the repository so that a build needs no
# ImageMagick, and is made again by running this script.
#
#   platform/windows/make-icon.sh
set -euo pipefail
cd "$(dirname "$0")"
for tool in convert icotool; do
  command -v $tool >/dev/null || {
    echo "make-icon.sh: needs $tool (apt-get install imagemagick icoutils)" >&2
    exit 1
  }
done

# On a 256-pixel square. The card's top right corner is cut off, as an SD
# card's is; its gold contacts sit along the top and a photo (a hill under
# the sun) fills its face.
card='polygon 52,20 170,20 212,62 212,236 52,236'
contacts=''
for x in 70 98 126 154; do
  contacts+=" rectangle $x,34 $((x + 16)),76"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none \
  -fill '#1f4e8c' -stroke '#12335e' -strokewidth 10 -draw "$card" \
  -stroke none -fill '#e8b53a' -draw "$contacts" \
  -fill '#ffffff' -draw 'roundrectangle 70,96 194,218 10,10' \
  -fill '#9fd3f5' -draw 'rectangle 80,106 184,176' \
  -fill '#f6c32c' -draw 'circle 158,128 158,142' \
  -fill '#3e9b47' -draw 'polygon 80,176 80,150 112,120 146,160 160,148 184,172 184,176' \
  -fill '#2f7a37' -draw 'rectangle 80,176 184,208' \
  PNG32:"$tmp/256.png"
# Each smaller size is resampled from the large one, then the set is
# written as one icon file by icotool, which stores the 256-pixel image as
# PNG (ImageMagick would store it uncompressed, 256 KiB).
sizes=()
for s in 16 24 32 48 64; do
  convert "$tmp/256.png" -filter Lanczos -resize ${s}x$s PNG32:"$tmp/$s.png"
  sizes+=("$tmp/$s.png")
done
icotool -c -o salvik.ico "${sizes[@]}" -r "$tmp/256.png"
echo "wrote $(pwd)/salvik.ico ($(stat -c %s salvik.ico) bytes)"
