#!/bin/sh
# Rebuilds the photos that the reassembly tests split into fragments: two
# pictures of the same size and encoder (one is the other's decoy), a
# progressive one, and a camera-like one whose EXIF segment spans clusters.
# Needs imagemagick and libimage-exiftool-perl.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -seed 11 -size 360x270 plasma:fractal "$tmp/a.png"
convert -seed 12 -size 360x270 plasma:fractal "$tmp/b.png"
convert "$tmp/a.png" -strip -quality 90 fragment_photo.jpg
convert "$tmp/b.png" -strip -quality 90 fragment_decoy.jpg
convert "$tmp/a.png" -strip -quality 90 -interlace Plane \
  fragment_progressive.jpg
# A thumbnail of 160x120 makes the EXIF segment longer than one 4 KiB
# cluster.
convert "$tmp/b.png" -strip -resize 160x120 -quality 95 "$tmp/thumb.jpg"
convert "$tmp/b.png" -strip -quality 80 "$tmp/camera.jpg"
exiftool -q -overwrite_original -Make=Salvik -Model=TestCam \
  "-ThumbnailImage<=$tmp/thumb.jpg" "$tmp/camera.jpg"
cp "$tmp/camera.jpg" fragment_camera.jpg
