#!/bin/sh
# Makes the PDFs that the PDF reassembly tests split across clusters: two
# pages with a plasma image each (one kept as JPEG, DCTDecode; one deflated,
# FlateDecode), written by ghostscript, then rewritten by qpdf with object
# streams and an xref stream, and linearized. About 47 KB each, a dozen
# 4 KiB clusters. Then two pages that are one photo each, as a scanner or a
# camera app makes them: ghostscript's viewjpeg.ps puts the JPEG's bytes
# unchanged in one DCTDecode stream (and an end-of-image marker once more
# after them); one baseline, one progressive, about 50 KB each. Needs
# ImageMagick, ghostscript, qpdf and python3. Run from
# this folder; the files are committed, so the tests do not need the tools.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for i in 1 2; do
  convert -size 160x120 -seed "$i" plasma:fractal -depth 8 "rgb:$tmp/p$i.rgb"
done
python3 - "$tmp" <<'PY'
import binascii, sys
tmp = sys.argv[1]
ps = ['%!PS']
for n, filt in enumerate(['/DCTEncode', '/FlateEncode']):
    data = open('%s/p%d.rgb' % (tmp, n + 1), 'rb').read()
    hexed = binascii.hexlify(data).decode()
    ps.append('<< /AutoFilterColorImages false /ColorImageFilter %s >> '
              'setdistillerparams' % filt)
    ps.append('/Helvetica findfont 14 scalefont setfont 50 760 moveto '
              '(Page %d: a plasma image) show' % (n + 1))
    ps.append('gsave 50 400 translate 320 240 scale')
    ps.append('160 120 8 [160 0 0 -120 0 120] currentfile /ASCIIHexDecode '
              'filter false 3 colorimage')
    ps.append('\n'.join(hexed[i:i + 120] for i in range(0, len(hexed), 120))
              + '>')
    ps.append('grestore showpage')
open(tmp + '/images.ps', 'w').write('\n'.join(ps) + '\n')
PY
ps2pdf -dCompatibilityLevel=1.4 "$tmp/images.ps" pdf_images.pdf
qpdf --deterministic-id --object-streams=generate pdf_images.pdf \
  pdf_images_objstm.pdf
qpdf --deterministic-id --linearize pdf_images.pdf pdf_images_linearized.pdf

convert -size 480x360 -seed 4 plasma:fractal -quality 90 -sampling-factor 2x1 \
  "$tmp/photo.jpg"
convert "$tmp/photo.jpg" -interlace JPEG -quality 90 "$tmp/photo_prog.jpg"
viewjpeg=$(ls /usr/share/ghostscript/*/lib/viewjpeg.ps | head -n 1)
gs -q -dNOSAFER -sDEVICE=pdfwrite -o pdf_photo.pdf "$viewjpeg" \
  -c "($tmp/photo.jpg) viewJPEG"
gs -q -dNOSAFER -sDEVICE=pdfwrite -o pdf_photo_progressive.pdf "$viewjpeg" \
  -c "($tmp/photo_prog.jpg) viewJPEG"
for f in pdf_images*.pdf pdf_photo*.pdf; do qpdf --check "$f" >/dev/null; done
