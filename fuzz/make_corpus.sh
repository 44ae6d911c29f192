#!/bin/sh
# Rebuilds the seed corpus in corpus/<target>: the real files of the tests'
# data folders, and a few made with Debian tools (xorriso, mingw-w64 gcc,
# zip, python3). RAR seeds come from the tests' block builders, since no free
# RAR writer exists. The seeds are committed; run this only to change them.
set -eu
cd "$(dirname "$0")"
root=$(cd .. && pwd)
finders="$root/tests/finders/data"
ends="$root/tests/engine/data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The seeds made here are written anew; inputs the fuzzers found and that
# were kept in the corpus stay.
for t in finder_bmp finder_gif finder_mp3 finder_mp4c finder_iso finder_exe \
  finder_json finder_rar finder_7z finder_py finder_bat finder_flac finder_ogg \
  finder_psd finder_mkv finder_sqlite \
  finder_riff finder_rf64 finder_ole finder_heic finder_mov finder_qtmoov \
  finder_qtmdat finder_qtwide finder_tiff \
  validate piece_end \
  engine header_scan reassembly ewf; do
  mkdir -p "corpus/$t"
done

cp "$finders"/*.bmp corpus/finder_bmp/
cp "$finders"/*.gif corpus/finder_gif/
cp "$finders"/tone.mp3 corpus/finder_mp3/
cp "$finders"/clip.mp4 "$finders"/fragmented.mp4 "$finders"/tone.m4a \
  corpus/finder_mp4c/
cp "$finders"/normal.7z "$finders"/encrypted.7z corpus/finder_7z/
cp "$finders"/certs.py corpus/finder_py/
head -c 4000 "$finders"/trace.py >corpus/finder_py/trace_head.py
cp "$finders"/*.bat corpus/finder_bat/
cp "$finders"/tone.flac "$finders"/piped.flac corpus/finder_flac/
cp "$finders"/tone.opus "$finders"/two_streams.ogg corpus/finder_ogg/
cp "$finders"/contacts.sqlite "$finders"/vacuum.sqlite corpus/finder_sqlite/
# A page count a writer before SQLite 3.7.0 left stale: the finder walks.
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read())
d[95] ^= 0x40; open(sys.argv[2], "wb").write(d)' "$finders/contacts.sqlite" \
  corpus/finder_sqlite/stale_count.sqlite
cp "$finders"/odd.wav "$finders"/mjpeg.avi "$finders"/plasma_alpha.webp \
  "$finders"/animated.webp corpus/finder_riff/
cp "$finders"/tone_rf64.wav corpus/finder_rf64/
cp "$finders"/letter.doc "$finders"/tiny.msi "$finders"/note.msg \
  "$finders"/note_v4.msg corpus/finder_ole/
cp "$finders"/grid.heic "$finders"/thumbnail.heic "$finders"/plasma.avif \
  corpus/finder_heic/
cp "$finders"/clip.mov "$finders"/faststart.mov corpus/finder_mov/
# The older QuickTime files end where a header is no box's: the zeros
# behind them let the finder locate them. The wide and free rows share one
# finder, fuzzed as qtwide's.
for kind in moov mdat wide free; do
  dir=$kind
  [ "$kind" = free ] && dir=wide
  { cat "$finders/old_$kind.mov"; head -c 8 /dev/zero; } \
    >"corpus/finder_qt$dir/old_$kind.mov"
done
# One finder serves the four TIFF rows (tiff, tiffmm, orf, rw2).
cp "$finders"/tiff_exif.tif "$finders"/tiff_tiled.tif "$finders"/tiff_msb.tif \
  "$finders"/raw_canon.cr2 "$finders"/raw_adobe.dng "$finders"/raw_sony.arw \
  "$finders"/raw_nikon.nef "$finders"/raw_pentax.pef \
  "$finders"/raw_olympus.orf "$finders"/raw_panasonic.rw2 corpus/finder_tiff/

# ISO 9660: the finder reads the primary volume descriptor only, so the
# seeds are the image's first sectors: with its system area, and alone
# (the target puts 32 KiB in front of every input).
mkdir "$tmp/iso"
echo "a file on a disc" >"$tmp/iso/readme.txt"
xorriso -as mkisofs -quiet -V SALVIK -o "$tmp/disc.iso" "$tmp/iso" 2>/dev/null
head -c 34816 "$tmp/disc.iso" >corpus/finder_iso/disc_head.iso
tail -c +32769 "$tmp/disc.iso" | head -c 2048 >corpus/finder_iso/pvd.bin

# PE: a small console program, and the EFI stub of the tests.
printf '#include <stdio.h>\nint main(void) { puts("hi"); return 0; }\n' \
  >"$tmp/hello.c"
x86_64-w64-mingw32-gcc -Os -s -o corpus/finder_exe/hello.exe "$tmp/hello.c"

# JSON as a program writes it, compact, so that it opens with {".
for f in /usr/share/cmake-*/Templates/MSBuild/FlagTables/v10_RC.json \
  /usr/share/cmake-*/Templates/MSBuild/FlagTables/v10_LIB.json; do
  python3 -c 'import json, sys
print(json.dumps({"file": sys.argv[2], "flags": json.load(open(sys.argv[1]))},
                 separators=(",", ":")), end="")' "$f" "$(basename "$f")" \
    >"corpus/finder_json/$(basename "$f")"
done

# RAR 4 and RAR 5 archives, block by block.
cat >"$tmp/rar.cpp" <<'CPP'
#include <fstream>
#include "tests/finders/finder_test_util.h"
int main(int, char** argv) {
  using namespace salvik::test;
  auto put = [](const char* path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), b.size());
  };
  put(argv[1], rar4_sample());
  put(argv[2], rar5_signature() + rar5_main() +
                   rar5_file("notes.txt", text("hi\n")) +
                   rar5_file("CMT", text("an archive comment"), 3) +
                   rar5_end());
}
CPP
g++ -std=c++20 -I"$root" -o "$tmp/rar" "$tmp/rar.cpp" "$root/finders/common/crc32.cpp" -lz -ldeflate
"$tmp/rar" corpus/finder_rar/v4.rar corpus/finder_rar/v5.rar

# validate: the first byte chooses the kind (see validate_fuzz.cpp).
seed() { # selector file target
  { printf "\\$(printf '%03o' "$1")"; cat "$2"; } >"$3"
}
(cd "$tmp" && printf 'one\n' >a.txt && printf 'two two\n' >b.txt &&
  zip -q -X plain.zip a.txt b.txt && zip -q -X -e -P pw locked.zip a.txt)
seed 5 "$ends/zip_with_comment.zip" corpus/validate/comment.zip
seed 5 "$tmp/plain.zip" corpus/validate/plain.zip
seed 5 "$tmp/locked.zip" corpus/validate/locked.zip
seed 13 corpus/finder_json/v10_RC.json corpus/validate/flags.json
seed 0 "$ends/jpeg_baseline.jpg" corpus/validate/baseline.jpg
seed 0 "$ends/jpeg_progressive_restart.jpg" corpus/validate/progressive.jpg
seed 4 "$ends/pdf_plain.pdf" corpus/validate/plain.pdf
seed 4 "$ends/pdf_linearized_updated.pdf" corpus/validate/linearized.pdf
seed 4 "$finders/pdf_linearized_xref_stream.pdf" corpus/validate/xref_stream.pdf
seed 4 "$finders/pdf_hybrid.pdf" corpus/validate/hybrid.pdf
seed 4 "$finders/pdf_images_objstm.pdf" corpus/validate/images_objstm.pdf
seed 2 "$finders/palette59.gif" corpus/validate/palette.gif
seed 1 "$finders/text.png" corpus/validate/text.png
seed 1 "$finders/palette.png" corpus/validate/palette.png
seed 3 "$finders/animated.gif" corpus/validate/animated.gif
seed 6 "$finders/rle8.bmp" corpus/validate/rle8.bmp
seed 6 "$finders/v5.bmp" corpus/validate/v5.bmp
seed 11 "$finders/joliet.iso" corpus/validate/joliet.iso
seed 7 "$finders/clip.mp4" corpus/validate/clip.mp4
seed 7 "$finders/fragmented_av.mp4" corpus/validate/fragmented.mp4
seed 8 "$finders/vbr.mp3" corpus/validate/vbr.mp3
seed 8 "$finders/tone.mp3" corpus/validate/tone.mp3
page=/usr/share/doc/libffi8/html/Memory-Usage.html
[ -f "$page" ] || { page="$tmp/page.html" &&
  printf '<html><body>a page</body></html>\n' >"$page"; }
seed 14 "$page" corpus/validate/page.html
seed 9 corpus/finder_rar/v4.rar corpus/validate/v4.rar
seed 9 corpus/finder_rar/v5.rar corpus/validate/v5.rar
seed 10 "$finders/normal.7z" corpus/validate/normal.7z
seed 10 "$finders/encrypted.7z" corpus/validate/encrypted.7z
seed 12 "$finders/signed32.exe" corpus/validate/signed32.exe
seed 12 corpus/finder_exe/hello.exe corpus/validate/hello.exe
seed 18 "$finders/noise.flac" corpus/validate/noise.flac
seed 18 "$finders/piped.flac" corpus/validate/piped.flac
seed 19 "$finders/tone.ogg" corpus/validate/tone.ogg
seed 19 "$finders/two_streams.ogg" corpus/validate/two_streams.ogg
seed 20 "$finders/rle8.psd" corpus/validate/rle8.psd
seed 20 "$finders/zip_layer.psd" corpus/validate/zip_layer.psd
seed 20 "$finders/rle8.psb" corpus/validate/rle8.psb
seed 21 "$finders/vp8.webm" corpus/validate/vp8.webm
seed 21 "$finders/live.mkv" corpus/validate/live.mkv
seed 21 "$finders/mpeg4.mkv" corpus/validate/mpeg4.mkv
seed 22 "$finders/contacts.sqlite" corpus/validate/contacts.sqlite
seed 22 "$finders/vacuum.sqlite" corpus/validate/vacuum.sqlite
seed 22 "$finders/wal.sqlite" corpus/validate/wal.sqlite
seed 23 "$finders/odd.wav" corpus/validate/odd.wav
seed 23 "$finders/mpeg4_pcm.avi" corpus/validate/mpeg4_pcm.avi
seed 23 "$finders/plasma_lossless.webp" corpus/validate/lossless.webp
seed 23 "$finders/animated.webp" corpus/validate/animated.webp
seed 24 "$finders/tone_rf64.wav" corpus/validate/rf64.wav
seed 25 "$finders/letter.doc" corpus/validate/letter.doc
seed 25 "$finders/stock.xls" corpus/validate/stock.xls
seed 25 "$finders/tiny.msi" corpus/validate/tiny.msi
seed 25 "$finders/note_v4.msg" corpus/validate/note_v4.msg
seed 26 "$finders/grid.heic" corpus/validate/grid.heic
seed 26 "$finders/two_images.heic" corpus/validate/two_images.heic
seed 26 "$finders/thumbnail.avif" corpus/validate/thumbnail.avif
seed 27 "$finders/pcm.mov" corpus/validate/pcm.mov
seed 27 "$finders/faststart.mov" corpus/validate/faststart.mov
seed 28 "$finders/old_moov.mov" corpus/validate/old_moov.mov
seed 29 "$finders/old_mdat.mov" corpus/validate/old_mdat.mov
seed 30 "$finders/old_wide.mov" corpus/validate/old_wide.mov
seed 31 "$finders/old_free.mov" corpus/validate/old_free.mov
# The TIFF kinds at their places in the merged list of kinds (32 to 35).
seed 32 "$finders/tiff_lzw.tif" corpus/validate/lzw.tif
seed 32 "$finders/tiff_jpeg.tif" corpus/validate/jpeg.tif
seed 32 "$finders/tiff_pages.tif" corpus/validate/pages.tif
seed 32 "$finders/raw_canon.cr2" corpus/validate/canon.cr2
seed 32 "$finders/raw_adobe.dng" corpus/validate/adobe.dng
seed 33 "$finders/tiff_msb.tif" corpus/validate/msb.tif
seed 33 "$finders/raw_nikon.nef" corpus/validate/nikon.nef
seed 34 "$finders/raw_olympus.orf" corpus/validate/olympus.orf
seed 35 "$finders/raw_panasonic.rw2" corpus/validate/panasonic.rw2

# piece_end: a rule byte and a flags byte (see piece_end_fuzz.cpp).
seed2() { # rule flags file target
  { printf "\\$(printf '%03o' "$1")\\$(printf '%03o' "$2")"; cat "$3"; } >"$4"
}
seed2 0 0 "$ends/jpeg_exif_thumbnail.jpg" corpus/piece_end/thumbnail.jpg
seed2 0 0 "$ends/jpeg_progressive_restart.jpg" corpus/piece_end/restart.jpg
# A photo whose scan data gives way to another file's bytes.
head -c 2700 "$ends/jpeg_exif_thumbnail.jpg" >"$tmp/cut.jpg"
cat "$ends/zip_with_comment.zip" >>"$tmp/cut.jpg"
seed2 0 0 "$tmp/cut.jpg" corpus/piece_end/interrupted.jpg
seed2 1 255 "$ends/pdf_incremental.pdf" corpus/piece_end/incremental.pdf
seed2 1 255 "$ends/pdf_linearized_updated.pdf" corpus/piece_end/linearized.pdf
seed2 1 64 "$ends/pdf_plain.pdf" corpus/piece_end/bounded.pdf
seed2 2 0 "$ends/zip_with_comment.zip" corpus/piece_end/comment.zip
seed2 3 12 "$finders/less.bat" corpus/piece_end/line_break.bat
seed2 4 4 "$finders/certs.py" corpus/piece_end/search.py
# The rules of the list of kinds; the flags byte picks among the kinds with
# an end rule (3: zip, 4: html).
seed2 5 3 "$ends/zip_with_comment.zip" corpus/piece_end/kind_zip.zip
seed2 5 1 "$finders/text.png" corpus/piece_end/kind_png.png
seed2 5 4 corpus/validate/page.html corpus/piece_end/kind_page.html

# engine: a shape byte and a parameter byte (see engine_fuzz.cpp), then a
# few small files back to back.
cat "$ends/jpeg_baseline.jpg" "$ends/pdf_plain.pdf" "$ends/zip_with_comment.zip" \
  "$finders/palette59.gif" "$finders/info40.bmp" corpus/finder_json/v10_RC.json \
  "$finders/less.bat" >"$tmp/mixed"
cat "$finders/clip.mp4" corpus/finder_rar/v4.rar "$finders/normal.7z" \
  "$finders/certs.py" >"$tmp/mixed2"
seed2 0 0 "$tmp/mixed" corpus/engine/mixed
seed2 1 3 "$tmp/mixed" corpus/engine/straddling
seed2 2 0 "$tmp/mixed2" corpus/engine/twice
seed2 4 1 "$tmp/mixed" corpus/engine/bad_stretch
seed2 8 5 "$tmp/mixed2" corpus/engine/short_reads
seed2 17 9 "$tmp/mixed" corpus/engine/reference_search
seed2 36 9 "$tmp/mixed" corpus/engine/dead_round

# header_scan: a rows byte and a cut byte (see header_scan_fuzz.cpp), then
# the same files.
seed2 128 100 "$tmp/mixed" corpus/header_scan/all_rows
seed2 255 30 "$tmp/mixed2" corpus/header_scan/often_tuned
seed2 5 200 "$tmp/mixed" corpus/header_scan/some_rows

# Reassembly: the kind's index among the kinds that can be put back
# together (in the order of the list of kinds), the cluster size and the
# file's start (512 << (b & 7), at cluster (b >> 3) & 3), no marks, then a
# real file split in two at a cluster start with other bytes between.
python3 - "$ends" "$finders" corpus/reassembly <<'PY'
import random, sys
ends, finders, out = sys.argv[1], sys.argv[2], sys.argv[3]
KINDS = ["jpg", "png", "pdf", "zip", "mp4c", "mp3", "7z"]
noise = random.Random(1).randbytes
def seed(name, kind, shift, data, cut, gap):
    cluster = 512 << shift
    cut = cut // cluster * cluster
    image = data[:cut] + gap + data[cut:]
    with open(f"{out}/{name}", "wb") as f:
        f.write(bytes([KINDS.index(kind), shift, 0]) + image)
def read(path):
    return open(path, "rb").read()
photo = read(f"{ends}/fragment_photo.jpg")
decoy = read(f"{ends}/fragment_decoy.jpg")
seed("jpg_split", "jpg", 3, photo, 4096, decoy[:8192])
seed("jpg_headers", "jpg", 1, photo, 1024, bytes(2048))
seed("png_split", "png", 0, read(f"{finders}/interlaced.png"), 3072,
     noise(1024))
seed("pdf_split", "pdf", 3, read(f"{finders}/pdf_images.pdf"), 12288,
     noise(8192))
seed("zip_split", "zip", 0, read(f"{ends}/zip_with_comment.zip"), 512,
     noise(512))
seed("mp4_split", "mp4c", 0, read(f"{finders}/clip.mp4"), 1024, noise(1024))
seed("mp3_split", "mp3", 0, read(f"{finders}/tone.mp3"), 4096, noise(1536))
seed("7z_split", "7z", 0, read(f"{finders}/stored.7z"), 8192, noise(2048))
PY

# ewf: small Expert Witness images made by ewfacquire (ewf-tools) in
# several of its formats, compressed and not, and one whose stored chunk
# no longer matches its checksum.
head -c 4000 /dev/zero | tr '\000' '\252' >"$tmp/medium"
cat "$ends/jpeg_baseline.jpg" "$ends/pdf_plain.pdf" >>"$tmp/medium"
truncate -s 16384 "$tmp/medium"
ewf() { # name options
  ewfacquire -u -q $2 -t "$tmp/$1" "$tmp/medium" >/dev/null
  mv "$tmp/$1".[Es]01 "corpus/ewf/$1.E01"
}
ewf encase6 "-c fast -b 16"
ewf encase2_stored "-c none -b 16 -f encase2"
ewf smart "-c best -f smart"
ewf linen6 "-c empty-block -f linen6"
python3 - corpus/ewf/encase2_stored.E01 "$ends/jpeg_baseline.jpg" <<'PY'
import sys
image = bytearray(open(sys.argv[1], "rb").read())
at = image.find(open(sys.argv[2], "rb").read()[:64])
image[at + 100] ^= 0x5A
open(sys.argv[1].replace("stored", "bad_chunk"), "wb").write(image)
PY
