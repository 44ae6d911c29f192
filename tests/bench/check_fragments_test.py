#!/usr/bin/env python3
"""Tests of bench/check_fragments.py on a small image of real text files
laid out in pieces, with a truth written by hand.

    python3 -m unittest discover -s tests/bench -p '*_test.py'
"""

import contextlib
import hashlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
import check_fragments  # noqa: E402

LICENSES = "/usr/share/common-licenses"
CLUSTER = 4096
GAP = b"\x5a" * CLUSTER  # what lies between a file's pieces


def read(name):
    with open(os.path.join(LICENSES, name), "rb") as f:
        return f.read()


class Volume:
    """An image of files cut at cluster boundaries into the pieces asked
    for, one filler cluster after each piece, and its truth."""

    def __init__(self, folder):
        self.folder = folder
        self.data = bytearray(GAP)
        self.files = []

    def place(self, name, content, cuts=(), carvable=True):
        runs = []
        start = 0
        for end in list(cuts) + [len(content)]:
            runs.append([len(self.data), end - start])
            self.data += content[start:end] + GAP
            start = end
        self.files.append({"name": name, "kind": check_fragments.kind_of(name),
                           "carvable": carvable, "size": len(content),
                           "sha256": hashlib.sha256(content).hexdigest(),
                           "pieces": len(runs), "runs": runs})
        return runs

    def write(self):
        image = os.path.join(self.folder, "card.img")
        with open(image, "wb") as f:
            f.write(self.data)
        truth = os.path.join(self.folder, "truth.json")
        with open(truth, "w") as f:
            json.dump({"image": image, "cluster_bytes": CLUSTER, "files": self.files}, f)
        return image, truth


def carve(outdir, relative, content):
    path = os.path.join(outdir, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def run(*args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = check_fragments.main(list(args))
    rows = {}
    for line in out.getvalue().splitlines():
        cells = [c.split() for c in line.split("|")]
        if len(cells) == 5 and cells[0] and cells[0][0] not in ("kind",):
            rows[cells[0][0]] = [int(v) for c in cells[1:] for v in c]
    return status, rows, out.getvalue()


@unittest.skipUnless(os.path.isdir(LICENSES),
                     "needs %s (Debian package base-files)" % LICENSES)
class CheckFragmentsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.out = os.path.join(self.tmp.name, "out")
        os.makedirs(self.out)
        self.gpl, self.apache = read("GPL-3"), read("Apache-2.0")
        self.lgpl, self.mpl = read("LGPL-2.1"), read("MPL-2.0")
        v = Volume(self.tmp.name)
        v.place("GPL.TXT", self.gpl)
        self.apache_runs = v.place("APACHE.TXT", self.apache, [2 * CLUSTER])
        v.place("LGPL.TXT", self.lgpl, [CLUSTER, 3 * CLUSTER])
        v.place("MPL.HTM", self.mpl, [CLUSTER, 2 * CLUSTER, 4 * CLUSTER])
        v.place("F0000001.BIN", read("BSD"), carvable=False)
        self.image, self.truth = v.write()

        carve(self.out, "valid/txt/carved_txt_0001.txt", self.gpl)
        # The fragmented file whole, but not filed valid; its first piece
        # alone, filed corrupted.
        carve(self.out, "unverifiable/txt/carved_txt_0002.txt", self.apache)
        carve(self.out, "corrupted/txt/carved_txt_0003.txt", self.apache[:2 * CLUSTER])
        # Found at any depth.
        carve(self.out, "run2/valid/htm/deep/carved_htm_0001.htm", self.mpl)
        # A part of a file from inside it, as a photo's thumbnail is: no fault.
        carve(self.out, "valid/txt/carved_txt_0004.txt", self.lgpl[5000:7000])

    def test_counts_each_file_by_its_pieces_and_folder(self):
        status, rows, text = run(self.truth, self.out)
        self.assertEqual(status, 0)
        # contiguous, 2 pieces, 3+ pieces: files exact valid; wrong valid
        self.assertEqual(rows["txt"], [1, 1, 1, 1, 1, 0, 1, 0, 0, 0])
        self.assertEqual(rows["htm"], [0, 0, 0, 0, 0, 0, 1, 1, 1, 0])
        self.assertEqual(rows["total"], [1, 1, 1, 1, 1, 0, 2, 1, 1, 0])
        self.assertNotIn("bin", rows)  # filler is no real file
        self.assertIn("fragmented files carved byte for byte: 2 of 3 (66.7%)", text)
        self.assertIn("wrong files under valid/: 0", text)

    def test_a_piece_running_on_past_its_break_under_valid_is_wrong(self):
        first = self.apache_runs[0]
        with open(self.image, "rb") as f:
            f.seek(first[0])
            run_on = f.read(first[1] + CLUSTER)  # the first piece and the gap after it
        carve(self.out, "valid/txt/carved_txt_0005.txt", run_on)
        carve(self.out, "valid/txt/carved_txt_0006.txt", b"no file holds these bytes\n")
        status, rows, text = run(self.truth, self.out)
        self.assertEqual(rows["txt"][-1], 2)
        self.assertIn("wrong files under valid/: 2", text)
        self.assertIn(os.path.join("valid", "txt", "carved_txt_0005.txt"), text)
        self.assertEqual(run("--max-wrong-valid", "2", self.truth, self.out)[0], 0)
        self.assertEqual(run("--max-wrong-valid", "1", self.truth, self.out)[0], 1)

    def test_without_the_image_every_inexact_valid_file_is_wrong(self):
        os.remove(self.image)
        _, rows, text = run(self.truth, self.out)
        self.assertEqual(rows["total"][-1], 1)  # the part of LGPL.TXT
        self.assertIn("not found", text)
        # The image named on the command line wins over the truth's path.
        moved = os.path.join(self.tmp.name, "elsewhere.img")
        v = Volume(self.tmp.name)
        v.place("GPL.TXT", self.gpl)
        v.place("APACHE.TXT", self.apache, [2 * CLUSTER])
        v.place("LGPL.TXT", self.lgpl, [CLUSTER, 3 * CLUSTER])
        with open(moved, "wb") as f:
            f.write(v.data)
        _, rows, _ = run("--image", moved, self.truth, self.out)
        self.assertEqual(rows["total"][-1], 0)

    def test_fails_below_the_fragmented_recall_only_when_asked(self):
        self.assertEqual(run("--min-fragmented-recall", "0.66", self.truth, self.out)[0], 0)
        self.assertEqual(run("--min-fragmented-recall", "0.67", self.truth, self.out)[0], 1)

    def test_totals_line(self):
        _, _, text = run("--totals", self.truth, self.out)
        self.assertEqual(text.strip(),
                         "contiguous 1/1 (valid 1), 2 pieces 1/1 (valid 0), "
                         "3+ pieces 1/2 (valid 1); fragmented recall 66.7%; wrong valid 0")


if __name__ == "__main__":
    unittest.main()
