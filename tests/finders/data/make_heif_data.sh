#!/bin/sh
# Makes the HEIF and AVIF test images with ImageMagick and libheif's
# heif-enc (libheif-examples; x265 for HEVC, aom for AV1). The files are
# committed; run this only to change them.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 64x48 plasma:fractal "$tmp/plasma.png"
convert -size 64x48 gradient:navy-gold "$tmp/gradient.png"
convert -size 64x48 gradient:red-blue -alpha set -channel A \
  -evaluate set 50% "$tmp/alpha.png"
convert -size 320x240 plasma:fractal "$tmp/large.png"

# HEIC: an image too small for one HEVC picture, which heif-enc writes as
# a grid over a coded tile (its grid data in idat); one with a thumbnail;
# one with an alpha plane; two images in one file; one plain coded image.
heif-enc -q 40 -o grid.heic "$tmp/plasma.png"
heif-enc -q 40 -t 32 -o thumbnail.heic "$tmp/plasma.png"
heif-enc -q 40 -o alpha.heic "$tmp/alpha.png"
heif-enc -q 40 -o two_images.heic "$tmp/plasma.png" "$tmp/gradient.png"
heif-enc -q 30 -o plain.heic "$tmp/large.png"

# AVIF. aom 3.6 under libheif 1.15 asserts on 4:2:0 and 4:4:4 input, so
# the images are 4:2:2.
heif-enc -A -q 40 -p chroma=422 -o plasma.avif "$tmp/plasma.png"
heif-enc -A -q 40 -p chroma=422 -t 32 -o thumbnail.avif "$tmp/plasma.png"
