#!/bin/sh
# Makes the QuickTime test movies with ffmpeg, and from them the older
# forms QuickTime wrote before the file-type box, with python3. The files
# are committed; run this only to change them.
set -eu
cd "$(dirname "$0")"

# ffmpeg writes ftyp "qt  ", wide, mdat, moov; with faststart the movie
# box comes first.
ff() { ffmpeg -hide_banner -loglevel error -y -f lavfi \
  -i testsrc=duration=1:size=160x120:rate=10 "$@"; }
ff -c:v libx264 -crf 40 clip.mov
ff -c:v libx264 -crf 40 -movflags +faststart faststart.mov
ff -f lavfi -i sine=duration=1 -c:v libx264 -crf 40 -c:a pcm_s16le -ar 8000 \
  pcm.mov

# The older forms: leading top-level boxes dropped, or the file-type box
# turned into a free box of its size. Dropping boxes moves the media data,
# so every chunk offset (stco, co64) of every track moves with it.
python3 - <<'PY'
import struct

def boxes(d, begin, end):
    pos = begin
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", d[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", d[pos + 8:pos + 16])[0]
            header = 16
        yield kind, pos, pos + header, pos + size
        pos += size

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}

def shift_offsets(d, begin, end, by):
    for kind, _, body, box_end in boxes(d, begin, end):
        if kind in CONTAINERS:
            shift_offsets(d, body, box_end, by)
        elif kind in (b"stco", b"co64"):
            width = 4 if kind == b"stco" else 8
            fmt = ">I" if width == 4 else ">Q"
            count = struct.unpack(">I", d[body + 4:body + 8])[0]
            for i in range(count):
                at = body + 8 + i * width
                value = struct.unpack(fmt, d[at:at + width])[0]
                d[at:at + width] = struct.pack(fmt, value - by)

def drop_leading(src, dst, count):
    d = bytearray(open(src, "rb").read())
    top = list(boxes(d, 0, len(d)))
    cut = top[count][1]
    moov = next(b for b in top if b[0] == b"moov")
    shift_offsets(d, moov[1], moov[3], cut)
    open(dst, "wb").write(d[cut:])

drop_leading("clip.mov", "old_wide.mov", 1)       # wide, mdat, moov
drop_leading("clip.mov", "old_mdat.mov", 2)       # mdat, moov
drop_leading("faststart.mov", "old_moov.mov", 1)  # moov, wide, mdat
d = bytearray(open("clip.mov", "rb").read())
d[4:8] = b"free"  # free, wide, mdat, moov: the offsets stay
open("old_free.mov", "wb").write(d)
PY
