#!/bin/sh
# Makes the real files that the finder tests carve. Needs the Debian packages
# ffmpeg, imagemagick and systemd-boot-efi. Run from this folder; the files
# are committed, so the tests do not need the tools.
set -eu
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -y"

# MP4 video (libx264), faststart-free: ftyp, free, mdat, moov.
$ff -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p \
  -fflags +bitexact clip.mp4
# Fragmented MP4: ftyp, moov, then moof/mdat pairs and an mfra index.
$ff -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -pix_fmt yuv420p \
  -g 5 -movflags frag_keyframe+empty_moov -fflags +bitexact fragmented.mp4
# Faststart MP4 (moov before mdat) with a video and an audio track.
$ff -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 \
  -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 32k -movflags +faststart \
  -fflags +bitexact faststart.mp4
# Fragmented MP4 of two tracks whose runs count from their own fragment
# (default-base-is-moof) instead of the file's start.
$ff -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 \
  -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 32k -g 5 \
  -movflags frag_keyframe+empty_moov+default_base_moof -fflags +bitexact \
  fragmented_av.mp4
# M4A audio (AAC): major brand "M4A ".
$ff -f lavfi -i sine=frequency=440:duration=1 -c:a aac -b:a 32k \
  -fflags +bitexact tone.m4a

# MP3 (libmp3lame) behind an ID3v2.3 tag with a title, and an ID3v1 tag at
# the end, which is no frame and so ends the walk.
$ff -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -b:a 64k \
  -id3v2_version 3 -write_id3v1 1 -metadata title="Salvik test tone" \
  -fflags +bitexact tone.mp3
# VBR MP3s whose first frame is a Xing header (MPEG-1 stereo, MPEG-2
# single channel), and a CBR one without any (-write_xing 0).
$ff -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a libmp3lame -q:a 4 \
  -fflags +bitexact vbr.mp3
$ff -f lavfi -i sine=frequency=440:duration=1 -ar 22050 -c:a libmp3lame \
  -q:a 6 -fflags +bitexact vbr22k.mp3
$ff -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -b:a 64k \
  -write_xing 0 -fflags +bitexact noxing.mp3

# GIF whose global colour table holds many 3B bytes (59 in every channel of
# some colours), and an animated GIF with extensions and several images.
convert -size 32x32 gradient:'rgb(59,59,59)-rgb(59,200,120)' -colors 16 \
  palette59.gif
convert -delay 10 -size 16x16 xc:'rgb(59,0,0)' xc:'rgb(0,59,0)' \
  xc:'rgb(0,0,59)' -loop 0 animated.gif

# BMP with a 40-byte BITMAPINFOHEADER, a 124-byte BITMAPV5HEADER and a
# 12-byte BITMAPCOREHEADER.
convert -size 9x7 gradient:blue-yellow bmp3:info40.bmp
convert -size 9x7 gradient:blue-yellow -alpha set bmp:v5.bmp
convert -size 9x7 gradient:blue-yellow bmp2:core12.bmp

# PE32+ (EFI application) shipped by systemd-boot-efi.
cp /usr/lib/systemd/boot/efi/linuxx64.efi.stub linuxx64.efi

# PNG, for the chunk check and the end rule: 16-bit RGB, a palette (PLTE),
# RGBA, an interlaced plasma of 7 KB, and one with gAMA, cHRM, bKGD and
# tEXt chunks around its image data.
convert -size 64x48 gradient:red-blue -strip gradient.png
convert -size 64x48 gradient:red-blue -colors 16 -strip png8:palette.png
convert -size 64x48 gradient:red-blue -alpha set -channel A -fx 'i/w' \
  +channel -strip png32:rgba.png
convert -seed 11 -size 64x48 plasma:fractal -depth 8 -strip -interlace PNG \
  interlaced.png
convert -size 32x24 gradient:green-yellow -set comment "Recovered by a carver" \
  -set label "a label" -define png:exclude-chunks=date,time text.png

# GIF and BMP of a few KB, for the checks' tests with a foreign block: a
# plasma GIF, an RLE8 BMP (its image-size field states the pixel data) and
# a 24-bit BMP.
convert -seed 11 -size 64x48 plasma:fractal -colors 64 plasma.gif
convert -size 40x30 gradient:blue-yellow -colors 16 -type Palette \
  -compress RLE bmp3:rle8.bmp
convert -seed 11 -size 48x40 plasma:fractal bmp3:plasma24.bmp

# ISO 9660 with Joliet (a supplementary volume descriptor between the
# primary one and the terminator), no padding: 68 KB.
tmp=$(mktemp -d)
mkdir "$tmp/disc"
echo "a file on a disc" >"$tmp/disc/readme.txt"
seq 1 2000 >"$tmp/disc/numbers.txt"
xorriso -as mkisofs -quiet -no-pad -J -V SALVIK -o joliet.iso "$tmp/disc" \
  2>/dev/null
rm -rf "$tmp"
