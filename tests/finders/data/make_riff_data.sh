#!/bin/sh
# Makes the RIFF files (WAV, RF64, AVI, WebP) that the RIFF tests carve.
# Needs the Debian packages ffmpeg and imagemagick. Run from this folder; the
# files are committed, so the tests do not need the tools.
set -eu
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -y"
tmp=$(mktemp --suffix=.webp)
trap 'rm -f "$tmp"' EXIT

# WAV: 16-bit mono PCM with ffmpeg's LIST INFO; 8-bit PCM of an odd number
# of samples behind an odd-length title, so that two chunks are padded.
$ff -f lavfi -i sine=frequency=440:duration=1 -ar 8000 -fflags +bitexact \
  tone.wav
$ff -f lavfi -i sine=frequency=440:duration=1 -ar 8001 -c:a pcm_u8 \
  -metadata title="Salvik tone!" -fflags +bitexact odd.wav
# RF64 of 24-bit stereo (WAVE_FORMAT_EXTENSIBLE): ds64 states the sizes,
# the data chunk's size field is FFFFFFFF.
$ff -f lavfi -i sine=frequency=440:duration=0.5 -ar 8000 -ac 2 \
  -c:a pcm_s24le -rf64 always -fflags +bitexact tone_rf64.wav

# AVI: Motion JPEG video alone, and MPEG-4 video with 8-bit PCM sound; both
# with an idx1 index.
$ff -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg -q:v 10 \
  -fflags +bitexact mjpeg.avi
$ff -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 \
  -t 1 -c:v mpeg4 -c:a pcm_u8 -ar 8000 -fflags +bitexact mpeg4_pcm.avi

# WebP: lossless (VP8L), lossy (VP8), lossy with alpha (VP8X, ALPH, VP8)
# and an animation of three frames (VP8X, ANIM, ANMF).
convert -seed 1 -size 64x64 plasma:fractal -define webp:lossless=true \
  plasma_lossless.webp
convert -seed 1 -size 64x64 plasma:fractal -quality 80 plasma_lossy.webp
convert -seed 1 -size 64x64 plasma:fractal -alpha set -channel A \
  -evaluate set 50% -quality 80 plasma_alpha.webp
# ImageMagick 6 writes a simple WebP of the first frame right behind the
# animation's RIFF (two files, which a scan carves apart); the test file is
# the animation alone.
convert -delay 10 -size 16x16 xc:red xc:green xc:blue -loop 0 "$tmp"
size=$(od -An -tu4 -j4 -N4 "$tmp")
head -c $((size + 8)) "$tmp" >animated.webp
