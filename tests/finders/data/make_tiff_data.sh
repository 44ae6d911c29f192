#!/bin/sh
# Makes the TIFF images and camera raw files the tiff tests carve. The
# TIFFs come from ImageMagick (convert) and exiftool; no free program
# writes camera raw files, so make_raw_data.py lays those out, TIFF
# structure by the formats' published tags, around real JPEG previews
# (convert) and lossless JPEG raw data (ffmpeg's ljpeg encoder). Run from
# this folder; the files are committed, so the tests need none of the tools.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f tiff_*.tif raw_*

img() { # size and a plasma seed: a small photo-like image
  convert -size "$1" -seed "$2" plasma:fractal -depth 8 "$3"
}
img 64x48 3 "$tmp/a.png"
img 160x100 5 "$tmp/b.png"
img 48x32 7 "$tmp/c.png"

convert "$tmp/a.png" -compress none tiff_plain.tif
convert "$tmp/b.png" -compress lzw tiff_lzw.tif
convert "$tmp/b.png" -compress zip tiff_deflate.tif
convert "$tmp/b.png" -compress jpeg -quality 80 tiff_jpeg.tif
convert "$tmp/b.png" -compress lzw -define tiff:tile-geometry=64x64 \
  tiff_tiled.tif
convert "$tmp/b.png" -compress lzw -define tiff:endian=msb tiff_msb.tif
convert "$tmp/a.png" "$tmp/c.png" "$tmp/a.png" -compress zip tiff_pages.tif
convert "$tmp/a.png" -compress lzw tiff_exif.tif
exiftool -q -overwrite_original -Make=Salvik -Model=Fixture \
  -DateTimeOriginal='2024:05:01 12:00:00' -ExposureTime=1/125 -FNumber=4 \
  -ISO=200 -GPSLatitude=48.1 -GPSLatitudeRef=N -GPSLongitude=11.5 \
  -GPSLongitudeRef=E -InteropIndex=R98 tiff_exif.tif

# The raw files' pieces: JPEG previews and a lossless JPEG of "raw data".
convert "$tmp/b.png" -quality 75 "$tmp/preview.jpg"
convert "$tmp/c.png" -quality 70 "$tmp/thumb.jpg"
convert "$tmp/b.png" -depth 16 gray:"$tmp/raw16.bin"
convert "$tmp/c.png" -depth 8 rgb:"$tmp/small.rgb"
ffmpeg -v error -i "$tmp/b.png" -frames:v 1 -c:v ljpeg -pix_fmt bgr24 \
  -strict -1 -f mjpeg "$tmp/lossless.jpg"
python3 make_raw_data.py "$tmp/preview.jpg" "$tmp/thumb.jpg" \
  "$tmp/raw16.bin" "$tmp/lossless.jpg" "$tmp/small.rgb"
