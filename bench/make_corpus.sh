#!/bin/bash
# Writes a corpus of real files of the kinds Salvik carves into OUTDIR, made
# with Debian tools from fixed inputs and fixed timestamps, so two runs on the
# same Debian release give the same bytes.
#
#   bench/make_corpus.sh OUTDIR
#
# File names end in the extension the carver files them under (a GIF87a and a
# GIF89a are both .gif, a DLL is .exe), so the manifest's kind column lines up
# with the carved output tree. No RAR: Debian main has no RAR writer.
set -euo pipefail

usage() {
  echo "usage: $0 OUTDIR" >&2
  exit 2
}
[ $# -eq 1 ] || usage

export LC_ALL=C TZ=UTC
# pydoc lists some members in set order.
export PYTHONHASHSEED=0
# 2000-01-01 00:00:00 UTC; honoured by ghostscript, xorriso and ffmpeg.
export SOURCE_DATE_EPOCH=946684800
STAMP=@$SOURCE_DATE_EPOCH

# The real ImageMagick, called by path: another convert may come first in PATH.
IM=/usr/bin/convert
# Debian's own Python, so pydoc pages and sources are those of the release.
PY=/usr/bin/python3
MINGW=x86_64-w64-mingw32-gcc
LICENSES=/usr/share/common-licenses
TESTDATA=$(cd "$(dirname "$0")/../tests/finders/data" && pwd)

missing=()
need() {  # need COMMAND PACKAGE
  if ! command -v "$1" >/dev/null 2>&1; then
    missing+=("$1 (Debian package $2)")
  fi
}
need "$IM" imagemagick
need exiftool libimage-exiftool-perl
need groff groff-base
need ps2pdf ghostscript
need qpdf qpdf
need zip zip
need ffmpeg ffmpeg
need ffprobe ffmpeg
need 7z p7zip-full
need xorriso xorriso
need "$MINGW" gcc-mingw-w64-x86-64
need "$PY" python3
[ -d "$LICENSES" ] || missing+=("$LICENSES (Debian package base-files)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "make_corpus.sh: missing tools:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Files that go into archives and images get one fixed modification time.
stamp() { touch -h -d "$STAMP" "$@"; }

# The inputs that every archive kind reuses: license texts from base-files.
mkdir -p texts
cp "$LICENSES"/GPL-3 "$LICENSES"/Apache-2.0 "$LICENSES"/LGPL-2.1 \
  "$LICENSES"/GFDL-1.3 "$LICENSES"/MPL-2.0 texts/
stamp texts/* texts

# ---- JPEG ------------------------------------------------------------------
# plasma: is random unless seeded; -strip drops profiles that carry dates.
$IM -seed 11 -size 640x480 plasma:fractal -strip -quality 88 \
  "$out/jpg_baseline_640x480.jpg"
$IM -seed 12 -size 1920x1080 plasma:fractal -seed 13 -attenuate 0.4 \
  +noise Gaussian -strip -interlace JPEG -quality 90 \
  "$out/jpg_progressive_1920x1080.jpg"
$IM -seed 14 -size 2600x1800 plasma:fractal -seed 15 -attenuate 0.6 \
  +noise Gaussian -strip -quality 92 "$out/jpg_baseline_2600x1800.jpg"
$IM rose: -strip -quality 75 "$out/jpg_rose_tiny.jpg"
# A camera-like file: EXIF with a thumbnail, whose own FF D9 comes before the
# image's.
$IM -seed 16 -size 1280x960 plasma:fractal -strip -quality 85 exif.jpg
$IM exif.jpg -resize 160x120 -strip -quality 75 thumb.jpg
exiftool -q -overwrite_original -Make=Salvik -Model=Bench \
  -DateTimeOriginal='2000:01:01 00:00:00' '-ThumbnailImage<=thumb.jpg' exif.jpg
cp exif.jpg "$out/jpg_exif_thumbnail_1280x960.jpg"

# ---- PNG -------------------------------------------------------------------
PNG_FIXED=(-strip -define "png:exclude-chunks=date,time")
$IM rose: "${PNG_FIXED[@]}" "$out/png_rose.png"
$IM logo: "${PNG_FIXED[@]}" "$out/png_logo_palette.png"
$IM -seed 21 -size 1024x768 plasma:fractal -depth 8 "${PNG_FIXED[@]}" \
  "$out/png_plasma_1024x768.png"
$IM -size 512x512 gradient:navy-gold -depth 16 "${PNG_FIXED[@]}" \
  "$out/png_gradient_16bit.png"

# ---- GIF87a and GIF89a -----------------------------------------------------
# The GIF87: prefix makes ImageMagick write the 1987 signature.
$IM rose: GIF87:"$out/gif87a_rose.gif"
$IM -size 96x96 pattern:checkerboard GIF87:"$out/gif87a_checkerboard.gif"
$IM -size 400x120 gradient:white-black -colors 64 GIF87:"$out/gif87a_gradient.gif"
$IM logo: -resize 50% "$out/gif89a_logo.gif"
$IM logo: -resize 25% -transparent white "$out/gif89a_transparent.gif"
$IM -delay 20 -size 64x64 xc:red xc:green xc:blue -loop 0 \
  "$out/gif89a_animated.gif"

# ---- BMP -------------------------------------------------------------------
$IM rose: BMP3:"$out/bmp_rose_24bit.bmp"
$IM logo: -type TrueColor BMP3:"$out/bmp_logo_24bit.bmp"
# ImageMagick packs an 8-bit palette image with RLE8.
$IM logo: -type Palette BMP3:"$out/bmp_logo_8bit_rle.bmp"
$IM -seed 31 -size 1024x768 plasma:fractal BMP:"$out/bmp_plasma_v5.bmp"

# ---- PDF -------------------------------------------------------------------
# ps2pdf derives the document ID from the output name it is given, so it
# always writes to the same relative name here.
to_pdf() {  # to_pdf DEST TEXT...
  local dest=$1
  shift
  cat "$@" | groff -Tps -P-pa4 >doc.ps 2>/dev/null
  ps2pdf doc.ps doc.pdf
  mv doc.pdf "$dest"
}
to_pdf "$out/pdf_gpl3.pdf" texts/GPL-3
to_pdf "$out/pdf_apache_lgpl.pdf" texts/Apache-2.0 texts/LGPL-2.1
to_pdf gfdl.pdf texts/GFDL-1.3 texts/MPL-2.0
cp gfdl.pdf "$out/pdf_gfdl_mpl.pdf"
# A linearized file carries two %%EOF markers; an object-stream file has
# cross-reference streams in place of tables.
qpdf --linearize --deterministic-id gfdl.pdf "$out/pdf_linearized.pdf"
qpdf --object-streams=generate --deterministic-id "$out/pdf_gpl3.pdf" \
  "$out/pdf_object_streams.pdf"

# ---- ZIP -------------------------------------------------------------------
# -X leaves out the extra fields that hold owner ids and access times.
(cd texts && zip -q -X -9 "$out/zip_licenses_deflate.zip" GPL-3 Apache-2.0 LGPL-2.1)
mkdir -p stored
cp "$out/png_rose.png" "$out/jpg_baseline_640x480.jpg" stored/
stamp stored/* stored
(cd stored && zip -q -X -0 "$out/zip_images_stored.zip" png_rose.png jpg_baseline_640x480.jpg)
mkdir -p tree/docs/legal tree/img
cp texts/MPL-2.0 tree/docs/legal/
cp texts/GFDL-1.3 tree/docs/
cp "$out/gif89a_logo.gif" tree/img/
find tree -exec touch -h -d "$STAMP" {} +
(cd tree && zip -q -X -r -9 "$out/zip_tree_with_comment.zip" docs img \
  -z <<<"Salvik bench archive with a comment after the central directory")
# An Office Open XML word document has this member layout.
mkdir -p docx/_rels docx/docProps docx/word/_rels
cat >'docx/[Content_Types].xml' <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/></Types>
EOF
cat >docx/_rels/.rels <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/></Relationships>
EOF
cat >docx/docProps/core.xml <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>Apache License 2.0</dc:title><dc:creator>Salvik bench</dc:creator><dcterms:created xsi:type="dcterms:W3CDTF">2000-01-01T00:00:00Z</dcterms:created></cp:coreProperties>
EOF
cat >docx/word/_rels/document.xml.rels <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>
EOF
"$PY" - texts/Apache-2.0 docx/word/document.xml <<'EOF'
import sys
from xml.sax.saxutils import escape
paras = "".join(
    "<w:p><w:r><w:t xml:space=\"preserve\">%s</w:t></w:r></w:p>" % escape(line)
    for line in open(sys.argv[1], encoding="utf-8").read().splitlines())
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<w:document xmlns:w="http://schemas.openxmlformats.org/'
            'wordprocessingml/2006/main"><w:body>%s</w:body></w:document>' % paras)
EOF
find docx -exec touch -h -d "$STAMP" {} +
(cd docx && zip -q -X -nw -9 "$out/zip_docx_like.zip" '[Content_Types].xml' \
  _rels/.rels docProps/core.xml word/document.xml word/_rels/document.xml.rels)

# ---- MP4 and M4A -----------------------------------------------------------
# bitexact keeps the encoder's version string out; no metadata is copied.
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
FIXED=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
"${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=6 \
  -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -threads 1 -c:a aac -b:a 96k "${FIXED[@]}" \
  "$out/mp4_testsrc_moov_last.mp4"
"${FF[@]}" -f lavfi -i testsrc2=size=640x360:rate=30:duration=10 \
  -f lavfi -i sine=frequency=660:duration=10 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -threads 1 -c:a aac -b:a 128k -movflags +faststart \
  "${FIXED[@]}" "$out/mp4_testsrc2_faststart.mp4"
"${FF[@]}" -f lavfi -i smptebars=size=320x240:rate=25:duration=4 -an \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -threads 1 "${FIXED[@]}" \
  "$out/mp4_smptebars_video_only.mp4"
"${FF[@]}" -f lavfi -i sine=frequency=330:duration=12 -c:a aac -b:a 128k \
  "${FIXED[@]}" "$out/m4a_sine_12s.m4a"
"${FF[@]}" -f lavfi -i "aevalsrc=0.3*sin(2*PI*(200+40*t)*t)|0.3*sin(2*PI*300*t):d=40" \
  -c:a aac -b:a 160k "${FIXED[@]}" "$out/m4a_sweep_40s.m4a"

# ---- MP3 with an ID3v2 tag -------------------------------------------------
"${FF[@]}" -f lavfi -i sine=frequency=523:duration=8 -ac 2 -c:a libmp3lame \
  -b:a 128k -id3v2_version 3 -metadata title="Test tone" \
  -metadata artist="Salvik bench" "${FIXED[@]}" "$out/mp3_id3v23_cbr.mp3"
"${FF[@]}" -f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+100*sin(t))*t):d=45" \
  -c:a libmp3lame -q:a 4 -id3v2_version 4 -metadata title="Sweep" \
  -metadata album="Salvik bench" -metadata track=2 "${FIXED[@]}" \
  "$out/mp3_id3v24_vbr.mp3"
"${FF[@]}" -f lavfi -i anoisesrc=d=20:c=pink:r=22050:a=0.2:seed=7 \
  -c:a libmp3lame -b:a 64k -id3v2_version 3 -metadata title="Pink noise" \
  "${FIXED[@]}" "$out/mp3_id3v23_mono_64k.mp3"

# ---- 7z --------------------------------------------------------------------
(cd texts && 7z a -bd -bso0 -bsp0 "$out/7z_licenses_lzma2.7z" GPL-3 Apache-2.0 LGPL-2.1)
(cd tree && 7z a -bd -bso0 -bsp0 -mx=1 "$out/7z_tree_fast.7z" docs img)

# ---- ISO 9660 --------------------------------------------------------------
# xorriso talks on stderr even when all is well; show it only on failure.
iso() {  # iso DEST VOLUME_ID DIR
  xorriso -as mkisofs -quiet -r -J -V "$2" -o "$1" "$3" 2>xorriso.log ||
    { cat xorriso.log >&2; return 1; }
}
iso "$out/iso_texts.iso" SALVIK_TEXTS texts
mkdir -p media
cp "$out/jpg_progressive_1920x1080.jpg" "$out/mp4_testsrc_moov_last.mp4" \
  "$out/bmp_logo_24bit.bmp" media/
stamp media/* media
iso "$out/iso_media.iso" SALVIK_MEDIA media

# ---- EXE (PE) --------------------------------------------------------------
# No link time stamp in the COFF header, so the bytes are fixed.
cat >hello.c <<'EOF'
#include <stdio.h>
int main(void) { puts("hello from the salvik bench"); return 0; }
EOF
"$PY" - >table.c <<'EOF'
# A program with a large initialised table, so its .rdata section is big.
print("#include <stdio.h>")
print("static const unsigned int TABLE[] = {")
x = 2463534242
for i in range(60000):
    x ^= (x << 13) & 0xFFFFFFFF; x ^= x >> 17; x ^= (x << 5) & 0xFFFFFFFF
    print("0x%08xu," % x)
print("};")
print("int main(int argc, char **argv) { (void)argv;")
print("  printf(\"%u\\n\", TABLE[argc * 977 % (sizeof TABLE / sizeof *TABLE)]);")
print("  return 0; }")
EOF
"$MINGW" -O2 -s -Wl,--no-insert-timestamp -o "$out/exe_hello_stripped.exe" hello.c
"$MINGW" -O2 -s -Wl,--no-insert-timestamp -o "$out/exe_table_stripped.exe" table.c
# Unstripped: the COFF symbol table lies behind the last section.
"$MINGW" -O0 -g -fdebug-prefix-map="$work"=/src -Wl,--no-insert-timestamp -o "$out/exe_hello_debug.exe" hello.c
dll=$("$MINGW" -print-file-name=libgcc_s_seh-1.dll)
if [ -f "$dll" ]; then
  cp "$dll" "$out/exe_libgcc_s_seh-1_dll.exe"
fi

# ---- JSON ------------------------------------------------------------------
# Written compactly: the json header is an opening brace followed by a double
# quote, which a pretty-printed file only has further in. Some keep the
# trailing newline real tools write.
cp "$out/mp4_testsrc2_faststart.mp4" probe.mp4
ffprobe -v error -print_format json -show_format -show_streams probe.mp4 >probe.json
"$PY" - "$out" <<'EOF'
import json, os, sys, unicodedata
out = sys.argv[1]
def dump(name, obj, newline):
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(json.dumps(obj, separators=(",", ":"), ensure_ascii=True))
        if newline:
            f.write("\n")
dump("json_ffprobe.json", json.load(open("probe.json")), True)
lic = "/usr/share/common-licenses"
dump("json_licenses.json", {"licenses": [
    {"name": n, "lines": open(os.path.join(lic, n), encoding="utf-8").read().splitlines()}
    for n in ("GPL-3", "Apache-2.0", "MPL-2.0")]}, False)
names = {}
for cp in range(0x20, 0x3400):
    n = unicodedata.name(chr(cp), None)
    if n:
        names["U+%04X" % cp] = {"name": n, "category": unicodedata.category(chr(cp)),
                               "bidi": unicodedata.bidirectional(chr(cp))}
dump("json_unicode_names.json", {"unidata_version": unicodedata.unidata_version,
                                 "characters": names}, True)
dump("json_small_config.json", {"name": "salvik-bench", "version": 1, "enabled": True,
                                "ratio": -1.5e-3, "tags": ["a", "b"], "nested": {"x": None}},
     False)
EOF

# ---- HTML ------------------------------------------------------------------
# pydoc pages, from the doctype-free "<html" on: the carver's header. The
# addresses pydoc prints for default arguments change with every run.
for mod in json calendar; do
  "$PY" -m pydoc -w "$mod" >/dev/null
  "$PY" - "$mod.html" "$out/html_pydoc_$mod.html" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
data = re.sub(rb" at 0x[0-9a-f]+", b" at 0x7f0000000000", data)
open(sys.argv[2], "wb").write(data[data.index(b"<html"):])
EOF
done
# Upper-case tags in the manner of an old HTML 3.2 page.
"$PY" - "$out" <<'EOF'
import html, os, sys
out = sys.argv[1]
lic = "/usr/share/common-licenses"
def page(name, title, text, tags_upper, newline):
    def t(s):
        return s.upper() if tags_upper else s
    body = "".join("%s%s%s\n" % (t("<p>"), html.escape(par).replace("\n", t("<br>") + "\n"), t("</p>"))
                   for par in text.split("\n\n"))
    doc = (t("<html>") + "\n" + t("<head>") + t("<title>") + html.escape(title) + t("</title>")
           + t("</head>") + "\n" + t("<body>") + "\n" + t("<h1>") + html.escape(title) + t("</h1>")
           + "\n" + body + t("</body>") + "\n" + t("</html>") + ("\n" if newline else ""))
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(doc)
read = lambda n: open(os.path.join(lic, n), encoding="utf-8").read()
page("html_lower_mpl.html", "Mozilla Public License 2.0", read("MPL-2.0"), False, True)
page("html_upper_gpl3.html", "GNU General Public License v3", read("GPL-3"), True, False)
page("html_upper_apache.html", "Apache License 2.0", read("Apache-2.0"), True, True)
EOF

# ---- Python scripts --------------------------------------------------------
for src in json/tool.py tabnanny.py calendar.py; do
  name=$(basename "$src" .py)
  { echo "#!/usr/bin/env python3"; cat "/usr/lib/python3.11/$src"; } >"$out/py_$name.py"
done

# ---- Batch files -----------------------------------------------------------
"$PY" - "$out" <<'EOF'
import os, sys
out = sys.argv[1]
def bat(name, lines):
    with open(os.path.join(out, name), "wb") as f:
        f.write("\r\n".join(["@echo off"] + lines + [""]).encode("ascii"))
bat("bat_build.bat", [
    "setlocal", "set BUILD=build", 'if not exist "%BUILD%" mkdir "%BUILD%"',
    'cmake -S . -B "%BUILD%" -G "Ninja" || goto :error',
    'cmake --build "%BUILD%" --config Release || goto :error', "echo Build done.",
    "goto :eof", ":error", "echo Build failed with %errorlevel%.", "exit /b %errorlevel%"])
files = sorted(os.listdir("/usr/share/common-licenses"))
bat("bat_copy_licenses.bat", ["rem Copies the license texts into the install folder.",
                              "set DEST=%ProgramFiles%\\Salvik\\licenses",
                              'if not exist "%DEST%" mkdir "%DEST%"']
    + ['copy /y "licenses\\%s" "%%DEST%%\\%s.txt" >nul' % (n, n) for n in files]
    + ["echo %d files copied." % len(files)])
lines = []
for i in range(1, 400):
    lines += [":step%d" % i, "echo Step %d of 399" % i,
              'if exist "data\\part%03d.bin" copy /b "data\\part%03d.bin" "out\\" >nul' % (i, i)]
bat("bat_long_steps.bat", lines)
EOF

# ---- FLAC, Ogg Vorbis and Opus ---------------------------------------------
"${FF[@]}" -f lavfi -i "aevalsrc=0.3*sin(2*PI*(220+30*t)*t)|0.3*sin(2*PI*330*t):d=20" \
  -c:a flac "${FIXED[@]}" "$out/flac_sweep_20s.flac"
"${FF[@]}" -f lavfi -i anoisesrc=d=8:c=pink:r=48000:a=0.2:seed=9 -ac 2 \
  -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 "${FIXED[@]}" \
  "$out/flac_pink_24bit.flac"
"${FF[@]}" -f lavfi -i sine=frequency=392:duration=15 -c:a libvorbis \
  "${FIXED[@]}" "$out/ogg_vorbis_15s.ogg"
"${FF[@]}" -f lavfi -i "aevalsrc=0.3*sin(2*PI*(500+50*sin(t))*t):d=20" \
  -c:a libopus -b:a 64k "${FIXED[@]}" "$out/opus_sweep_20s.opus"

# ---- WAV, RF64, AVI and WebP (RIFF) ---------------------------------------
"${FF[@]}" -f lavfi -i sine=frequency=440:duration=5 -ac 2 -c:a pcm_s16le \
  "${FIXED[@]}" "$out/wav_tone_stereo.wav"
"${FF[@]}" -f lavfi -i sine=frequency=880:duration=3 -ar 48000 -ac 2 \
  -c:a pcm_s24le -rf64 always "${FIXED[@]}" "$out/wav_rf64_24bit.wav"
"${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:duration=4 -c:v mjpeg -q:v 6 -c:a pcm_s16le \
  "${FIXED[@]}" "$out/avi_mjpeg_pcm.avi"
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v mpeg4 \
  -q:v 5 -an "${FIXED[@]}" "$out/avi_mpeg4.avi"
$IM -seed 41 -size 800x600 plasma:fractal -quality 82 "$out/webp_lossy.webp"
$IM logo: -define webp:lossless=true "$out/webp_lossless_logo.webp"

# ---- Matroska and WebM -----------------------------------------------------
"${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=5 \
  -f lavfi -i sine=frequency=550:duration=5 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -threads 1 -c:a flac "${FIXED[@]}" "$out/mkv_h264_flac.mkv"
"${FF[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 \
  -f lavfi -i sine=frequency=660:duration=4 -c:v libvpx -b:v 300k -threads 1 \
  -c:a libvorbis "${FIXED[@]}" "$out/webm_vp8_vorbis.webm"

# ---- PSD -------------------------------------------------------------------
$IM -seed 51 -size 400x300 plasma:fractal "$out/psd_plasma.psd"
$IM logo: -resize 50% "$out/psd_logo.psd"

# ---- SQLite ----------------------------------------------------------------
"$PY" - "$out/sqlite_licenses.sqlite" <<'EOF'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA page_size=4096")
db.execute("CREATE TABLE line (file TEXT, n INTEGER, text TEXT)")
db.execute("CREATE INDEX line_text ON line(text)")
lic = "/usr/share/common-licenses"
for name in ("GPL-3", "Apache-2.0", "LGPL-2.1", "MPL-2.0"):
    for n, text in enumerate(open(os.path.join(lic, name), encoding="utf-8")):
        db.execute("INSERT INTO line VALUES (?, ?, ?)", (name, n, text))
db.commit()
db.close()
EOF

# ---- QuickTime MOV ---------------------------------------------------------
"${FF[@]}" -f lavfi -i testsrc=size=320x240:rate=25:duration=5 \
  -f lavfi -i sine=frequency=440:duration=5 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p -threads 1 -c:a aac -b:a 96k "${FIXED[@]}" \
  "$out/mov_h264_aac.mov"
"${FF[@]}" -f lavfi -i smptebars=size=320x240:rate=25:duration=3 \
  -f lavfi -i sine=frequency=660:duration=3 -c:v mjpeg -q:v 5 -c:a pcm_s16le \
  -movflags +faststart "${FIXED[@]}" "$out/mov_mjpeg_pcm_faststart.mov"

# ---- TIFF ------------------------------------------------------------------
$IM -seed 61 -size 800x600 plasma:fractal -compress LZW "$out/tif_plasma_lzw.tif"
$IM logo: -compress Zip -define tiff:endian=msb "$out/tif_logo_deflate_msb.tif"
$IM -seed 62 -size 512x512 plasma:fractal -define tiff:tile-geometry=128x128 \
  "$out/tif_plasma_tiled.tif"

# ---- Files of kinds whose writers Debian lacks or that are slow to start ----
# HEIC and AVIF (heif-enc), Office 97-2003 documents (LibreOffice), an MSI
# (wixl), Outlook messages and camera raw files (built by the tests' own
# scripts, as no free program writes them): the tests' committed copies.
for f in plain.heic grid.heic thumbnail.avif letter.doc stock.xls banner.ppt \
  tiny.msi note.msg; do
  cp "$TESTDATA/$f" "$out/fixture_$f"
done
for f in raw_canon.cr2 raw_nikon.nef raw_sony.arw raw_adobe.dng \
  raw_pentax.pef raw_olympus.orf raw_panasonic.rw2; do
  cp "$TESTDATA/$f" "$out/$f"
done

echo "make_corpus.sh: $(find "$out" -maxdepth 1 -type f | wc -l) files in $out"
