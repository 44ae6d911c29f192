#!/bin/sh
# Makes the real PDF files that the PDF check tests read, beside the classic
# ones of tests/engine/data: xref streams (qpdf), a linearized file with
# xref streams, a hybrid file (a classic table whose trailer has /XRefStm)
# and a page whose content stream is long and uncompressed, for damage that
# leaves every offset right. Needs ghostscript, qpdf and python3. Run from
# this folder; the files are committed, so the tests do not need the tools.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
plain=../../engine/data/pdf_plain.pdf

qpdf --deterministic-id --object-streams=generate "$plain" pdf_xref_stream.pdf
qpdf --deterministic-id --linearize --object-streams=generate "$plain" \
  pdf_linearized_xref_stream.pdf

# A hybrid file as Word saves one: the xref stream lists the objects, and a
# classic section appended after it names that stream with /XRefStm.
python3 - <<'PY'
import re
data = open('pdf_xref_stream.pdf', 'rb').read()
stream = int(re.findall(rb'startxref\s+(\d+)', data)[-1])
size = int(re.findall(rb'/Size\s+(\d+)', data)[-1])
root = re.findall(rb'/Root\s+(\d+ \d+ R)', data)[-1]
xref = len(data)
out = data + b'xref\n0 1\n0000000000 65535 f \n'
out += b'trailer\n<< /Size %d /Root %s /XRefStm %d >>\n' % (size, root, stream)
out += b'startxref\n%d\n%%%%EOF\n' % xref
open('pdf_hybrid.pdf', 'wb').write(out)
PY

# One page of 200 lines of text, its content stream left uncompressed.
cat >"$tmp/long.ps" <<'PS'
%!PS
/Courier findfont 3 scalefont setfont
0 1 199 { /n exch def
  20 820 n 4 mul sub moveto
  (Salvik check test: a long line of page content, line ) show
  n 10 string cvs show } for
showpage
PS
ps2pdf -dCompatibilityLevel=1.4 "$tmp/long.ps" "$tmp/long.pdf"
qpdf --deterministic-id --stream-data=uncompress "$tmp/long.pdf" \
  pdf_long_page.pdf

for f in pdf_*.pdf; do qpdf --check "$f" >/dev/null; done
