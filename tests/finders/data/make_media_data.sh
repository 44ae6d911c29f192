#!/bin/sh
# Makes the Photoshop and Matroska test files with ImageMagick and ffmpeg.
# The files are committed; run this only to change them.
set -eu
cd "$(dirname "$0")"

# Photoshop: 8-bit RLE, 16-bit raw and RLE, an indexed image with its
# palette, and a PSB (large document format). ImageMagick writes the image
# as one layer too, so each file holds the layer's channels and the merged
# image.
convert -size 64x48 plasma:fractal -depth 8 -compress RLE rle8.psd
convert -size 64x48 plasma:fractal -depth 16 -compress None raw16.psd
convert -size 64x48 plasma:fractal -depth 16 -compress RLE rle16.psd
convert -size 64x48 plasma:fractal -colors 16 -type palette -depth 8 \
  palette.psd
convert -size 64x48 plasma:fractal -depth 8 -compress RLE PSB:rle8.psb
convert -size 64x48 plasma:fractal -depth 8 -compress Zip zip_layer.psd

# Matroska and WebM: VP8 in WebM, MPEG-4 Part 2 with PCM audio in
# Matroska, FFV1, and two live recordings, whose Segment size is unknown.
ff() { ffmpeg -hide_banner -loglevel error -y -f lavfi \
  -i testsrc=duration=3:size=160x120:rate=10 "$@"; }
ff -c:v libvpx -b:v 120k vp8.webm
ff -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a pcm_s16le -ar 8000 -t 1.5 \
  mpeg4.mkv
ff -c:v ffv1 -s 96x72 -t 2 ffv1.mkv
ff -c:v libvpx -b:v 120k -f webm -live 1 live.webm
ff -c:v mpeg4 -f matroska -live 1 live.mkv
