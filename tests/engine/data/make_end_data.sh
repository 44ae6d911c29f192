#!/bin/sh
# Rebuilds the real JPEG, PDF, ZIP and PNG files that the end-rule tests read.
# Needs imagemagick, libjpeg-turbo-progs, libimage-exiftool-perl, ghostscript,
# qpdf and python3.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# JPEG: a noisy picture, so the entropy-coded data holds stuffed FF 00 bytes.
convert -seed 7 -size 160x120 plasma:fractal "$tmp/photo.png"
convert "$tmp/photo.png" -strip -quality 85 jpeg_baseline.jpg
convert "$tmp/photo.png" -strip -quality 85 -interlace Plane jpeg_progressive.jpg
# ImageMagick 6 has no restart-interval define; jpegtran adds the markers
# losslessly, one per MCU row, to both a baseline and a progressive file.
jpegtran -restart 1 -outfile jpeg_restart.jpg jpeg_baseline.jpg
jpegtran -progressive -restart 1 -outfile jpeg_progressive_restart.jpg \
  jpeg_progressive.jpg
# A camera-like photo: an EXIF APP1 segment holding a thumbnail with its own
# FF D8 ... FF D9, long before the photo's end.
convert "$tmp/photo.png" -strip -resize 40x30 -quality 70 "$tmp/thumb.jpg"
cp jpeg_baseline.jpg "$tmp/exif.jpg"
exiftool -q -overwrite_original -Make=Salvik -Model=TestCam \
  "-ThumbnailImage<=$tmp/thumb.jpg" "$tmp/exif.jpg"
cp "$tmp/exif.jpg" jpeg_exif_thumbnail.jpg

# PDF: three pages of text, written with classic cross-reference tables.
cat > "$tmp/pages.ps" <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont
1 1 3 { /n exch def
  72 720 moveto (Salvik end-rule test page) show
  72 700 moveto n 10 string cvs show
  showpage } for
PS
ps2pdf -dCompatibilityLevel=1.4 "$tmp/pages.ps" pdf_plain.pdf
qpdf --linearize pdf_plain.pdf pdf_linearized.pdf

# Incremental updates appended the way an editor saves: new objects, an xref
# section for them and a trailer pointing back at the previous one.
TMP="$tmp" python3 - <<'PY'
import os
import re

def append_update(src, dst, title, xref_only=False):
    data = open(src, 'rb').read()
    prev = int(re.findall(rb'startxref\s+(\d+)', data)[-1])
    size = max(int(s) for s in re.findall(rb'/Size\s+(\d+)', data))
    root = re.findall(rb'/Root\s+(\d+ \d+ R)', data)[-1]
    out = bytearray(data)
    if xref_only:
        xref = len(out)
        out += b'xref\n0 1\n0000000000 65535 f \n'
        trailer = b'<< /Size %d /Root %s /Prev %d >>' % (size, root, prev)
    else:
        obj = len(out)
        out += b'%d 0 obj\n<< /Title (%s) /Producer (Salvik test) >>\nendobj\n' % (
            size, title)
        xref = len(out)
        out += b'xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n' % (
            size, obj)
        trailer = b'<< /Size %d /Root %s /Info %d 0 R /Prev %d >>' % (
            size + 1, root, size, prev)
    out += b'trailer\n' + trailer + b'\nstartxref\n%d\n%%%%EOF\n' % xref
    open(dst, 'wb').write(out)

rev2 = os.path.join(os.environ['TMP'], 'rev2.pdf')
append_update('pdf_plain.pdf', rev2, b'Second revision')
append_update(rev2, 'pdf_incremental.pdf', b'', xref_only=True)
append_update('pdf_linearized.pdf', 'pdf_linearized_updated.pdf', b'Signed')
PY
for f in pdf_*.pdf; do qpdf --check "$f" > /dev/null; done

# ZIP: two members and an archive comment, which the end record's length
# field covers.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile('zip_with_comment.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'Salvik test archive: the comment ends the file'
    for name, text in [('a.txt', 'first member\n' * 20), ('b/c.txt', 'second\n')]:
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, text)
PY

# PNG: a small picture, for the check of the chunk after the signature.
convert -seed 7 -size 16x12 plasma:fractal -strip png_rgb.png
