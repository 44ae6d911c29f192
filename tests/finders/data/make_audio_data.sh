#!/bin/sh
# Makes the FLAC and Ogg files that the audio tests carve. Needs ffmpeg
# (with libvorbis and libopus). Run from this folder; the files are
# committed, so the tests do not need the tools.
set -eu
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -y"

# FLAC: a mono tone (frames of 4608 samples, the last one short), and
# stereo pink noise at 24 bits, whose frames are large and decorrelated
# (left/side, mid/side) and predicted by LPC.
$ff -f lavfi -i sine=frequency=440:duration=2 -c:a flac -fflags +bitexact \
  tone.flac
$ff -f lavfi -i anoisesrc=d=0.3:c=pink:r=44100:a=0.2 -ac 2 -c:a flac \
  -sample_fmt s32 -bits_per_raw_sample 24 -fflags +bitexact noise.flac
# FLAC written to a pipe: STREAMINFO states no total and no MD5.
$ff -f lavfi -i sine=frequency=440:duration=1 -c:a flac -fflags +bitexact \
  -f flac pipe:1 >piped.flac

# Ogg Vorbis and Ogg Opus, and FLAC in Ogg.
$ff -f lavfi -i sine=frequency=440:duration=2 -c:a libvorbis \
  -fflags +bitexact tone.ogg
$ff -f lavfi -i sine=frequency=440:duration=2 -c:a libopus \
  -fflags +bitexact tone.opus
$ff -f lavfi -i sine=frequency=440:duration=1 -c:a flac -f ogg \
  -fflags +bitexact flac_in.ogg
# Two logical streams in one Ogg file, their pages interleaved: Vorbis at
# 440 Hz and Vorbis at 660 Hz.
$ff -f lavfi -i sine=frequency=440:duration=1 -f lavfi \
  -i sine=frequency=660:duration=1 -map 0 -map 1 -c:a libvorbis \
  -fflags +bitexact two_streams.ogg
