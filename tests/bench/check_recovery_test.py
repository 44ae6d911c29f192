#!/usr/bin/env python3
"""Tests of bench/check_recovery.py on a small image of real text files.

    python3 -m unittest discover -s tests/bench -p '*_test.py'
"""

import contextlib
import hashlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
import check_recovery  # noqa: E402

LICENSES = "/usr/share/common-licenses"


def read(name):
    with open(os.path.join(LICENSES, name), "rb") as f:
        return f.read()


class ImageBuilder:
    """Lays files out one after another with filler between, as
    salvik-make-image does, and writes the same manifest format."""

    def __init__(self, folder):
        self.folder = folder
        self.data = bytearray(b"\x5a" * 777)
        self.rows = []

    def place(self, name, content, copy="whole", runs=None):
        runs = runs or [len(content)]
        extents = []
        source = 0
        for length in runs:
            extents.append((len(self.data), length))
            self.data += content[source:source + length]
            source += length
            self.data += b"\x5a" * 1000
        placed = content[:source]
        self.rows.append("%d\t%d\t%s\t%s\t%s\t%s\t%s" % (
            extents[0][0], len(placed), hashlib.sha256(placed).hexdigest(), name,
            check_recovery.kind_of(name), copy,
            ",".join("%d+%d" % e for e in extents)))
        return extents[0][0]

    def write(self):
        image = os.path.join(self.folder, "image.bin")
        with open(image, "wb") as f:
            f.write(self.data)
        manifest = os.path.join(self.folder, "image.bin.manifest.tsv")
        with open(manifest, "w") as f:
            f.write("# salvik-make-image size=%d seed=1 filler=zeros image=%s\n"
                    % (len(self.data), image))
            f.write("offset\tlength\tsha256\tname\tkind\tcopy\textents\n")
            f.write("\n".join(self.rows) + "\n")
        return image, manifest


def carve(outdir, verdict, name, content):
    folder = os.path.join(outdir, verdict, check_recovery.kind_of(name))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def run(*args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = check_recovery.main(list(args))
    rows = {}
    for line in out.getvalue().splitlines():
        cells = line.split()
        if len(cells) == 10 and cells[0] != "kind" and not cells[0].startswith("-"):
            rows[cells[0]] = cells[1:]
    return status, rows, out.getvalue()


@unittest.skipUnless(os.path.isdir(LICENSES),
                     "needs %s (Debian package base-files)" % LICENSES)
class CheckRecoveryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.out = os.path.join(self.tmp.name, "out")
        os.makedirs(self.out)
        self.gpl, self.apache = read("GPL-3"), read("Apache-2.0")
        self.mpl, self.lgpl = read("MPL-2.0"), read("LGPL-2.1")
        b = ImageBuilder(self.tmp.name)
        b.place("gpl.txt", self.gpl)
        b.place("apache.txt", self.apache)
        b.place("mpl.txt", self.mpl)
        b.place("lgpl.txt", self.lgpl)
        b.place("bsd.html", read("BSD"))
        b.place("dup.html", read("BSD"))  # same bytes as bsd.html
        b.place("lgpl.txt", self.lgpl, "fragmented", [1024, len(self.lgpl) - 1024])
        self.image, self.manifest = b.write()

        carve(self.out, "valid", "carved_txt_0001.txt", self.gpl)
        carve(self.out, "unverifiable", "carved_txt_0002.txt", self.apache + b"\x5a" * 500)
        carve(self.out, "corrupted", "carved_txt_0003.txt", self.mpl[:-10])
        carve(self.out, "corrupted", "carved_txt_0004.txt", self.lgpl[:5000])
        carve(self.out, "valid", "carved_html_0001.html", read("BSD"))
        carve(self.out, "corrupted", "carved_txt_0005.txt", b"\x5a\x5a noise" * 30)

    def test_sorts_each_placed_file_by_its_best_recovery(self):
        status, rows, text = run(self.manifest, self.out)
        self.assertEqual(status, 0)
        # files exact overrun clipped missed recall carved junk bytes
        self.assertEqual(rows["txt"], ["4", "1", "1", "1", "1", "25.0%", "5", "1", "240"])
        # One carved copy recovers one of two identical pages.
        self.assertEqual(rows["html"], ["2", "1", "0", "0", "1", "50.0%", "1", "0", "0"])
        self.assertEqual(rows["total"], ["6", "2", "1", "1", "2", "33.3%", "6", "1", "240"])
        self.assertIn("0 truncated, 1 fragmented; 0 carved byte for byte", text)
        self.assertIn("exact matches by folder: valid 2", text)

    def test_clipped_limit_sets_how_short_a_file_may_come(self):
        _, rows, _ = run("--clipped-max", "9", self.manifest, self.out)
        self.assertEqual(rows["txt"][:4], ["4", "1", "1", "0"])
        _, rows, _ = run("--clipped-max", "100000", self.manifest, self.out)
        self.assertEqual(rows["txt"][:4], ["4", "1", "1", "2"])

    def test_without_the_image_counts_exact_matches_only(self):
        os.remove(self.image)
        _, rows, text = run(self.manifest, self.out)
        self.assertEqual(rows["txt"][:4], ["4", "1", "0", "0"])
        self.assertIn("only exact matches counted", text)

    def test_names_partial_copies_filed_valid_and_fails_only_when_asked(self):
        # The fragmented copy's first run, and a whole file running on,
        # under valid/: neither is a whole placed file.
        carve(self.out, "valid", "carved_txt_0006.txt", self.lgpl[:1024])
        carve(self.out, "valid", "carved_txt_0007.txt", self.mpl + b"\x5a" * 9)
        status, _, text = run("--max-bad-valid", "2", self.manifest, self.out)
        self.assertEqual(status, 0)
        self.assertIn("under valid/ but not a whole placed file: 2 (txt 2)", text)
        self.assertIn("valid/txt/carved_txt_0006.txt", text)
        self.assertEqual(run("--max-bad-valid", "1", self.manifest, self.out)[0], 1)

    def test_fails_below_the_minimum_recall_only_when_asked(self):
        self.assertEqual(run("--min-recall", "0.3", self.manifest, self.out)[0], 0)
        self.assertEqual(run("--min-recall", "0.34", self.manifest, self.out)[0], 1)


if __name__ == "__main__":
    unittest.main()
