#!/usr/bin/env python3
"""Scores a carver's output against the truth of a fragmented image.

    check_fragments.py TRUTH.json OUTDIR [--image IMG] [--totals]
                       [--min-fragmented-recall R] [--max-wrong-valid N]

TRUTH.json is what make_fragmented_image.py wrote; OUTDIR is the carver's
output tree, searched to any depth. For each kind of real file and in
total, the files are split by how many pieces the volume stored them in
(contiguous, 2, 3 or more), and for each the table gives:

  files   real files of the kind stored so
  exact   of those, how many some carved file reproduces byte for byte
  valid   of those, how many such a carved file under a valid/ folder does

and, per kind of the carved file's extension:

  wrong   files under valid/ that are neither byte for byte a file of the
          volume nor a run of one: an embedded thumbnail carved out of a
          photo is a run of the photo and is no fault, a piece of a
          fragmented file running on into what follows it is

A run is found by searching the carved file's first 64 bytes in each
file's bytes, read from the image (--image, else the path in TRUTH.json)
through its runs, and comparing the whole carved file there. Without the
image every valid file not byte for byte a volume file counts as wrong.

--totals prints one line of totals instead of the table. Exit status 0,
or 1 when the recall of fragmented files is below --min-fragmented-recall
or more than --max-wrong-valid files are wrong.
"""

import argparse
import hashlib
import json
import os
import re
import sys

BLOCK = 1 << 20
HEAD = 64
CLASSES = ("contiguous", "2 pieces", "3+ pieces")


def class_of(pieces):
    return CLASSES[min(pieces, 3) - 1]


def kind_of(name):
    base = os.path.basename(name)
    dot = base.rfind(".")
    return base[dot + 1:].lower() if 0 < dot < len(base) - 1 else "-"


class Carved:
    def __init__(self, path, outdir):
        self.path = path
        self.relative = os.path.relpath(path, outdir)
        self.valid = "valid" in self.relative.split(os.sep)[:-1]
        self.kind = kind_of(path)
        digest = hashlib.sha256()
        self.head = b""
        self.size = 0
        with open(path, "rb") as f:
            while True:
                block = f.read(BLOCK)
                if not block:
                    break
                if self.size < HEAD:
                    self.head += block[:HEAD - self.size]
                digest.update(block)
                self.size += len(block)
        self.sha256 = digest.hexdigest()


REPORT_NAME = re.compile(r"report(-[0-9]+)?\.xml")


def carved_files(outdir):
    found = []
    for root, dirs, files in os.walk(outdir):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            # A carver's report of its run is no carved file.
            if os.path.samefile(root, outdir) and REPORT_NAME.fullmatch(name):
                continue
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(Carved(path, outdir))
    return found


def file_bytes(image, entry):
    """A volume file's bytes, read from the open image through its runs."""
    data = bytearray()
    for offset, length in entry["runs"]:
        image.seek(offset)
        data += image.read(length)
    return bytes(data)


def is_run_of(carved, contents):
    """Whether the carved file's bytes stand somewhere in one of `contents`."""
    if not carved.size:
        return False
    with open(carved.path, "rb") as f:
        whole = f.read()
    for data in contents:
        at = data.find(carved.head)
        while at >= 0:
            if data[at:at + carved.size] == whole:
                return True
            at = data.find(carved.head, at + 1)
    return False


class Tally:
    def __init__(self):
        self.cells = {c: [0, 0, 0] for c in CLASSES}  # files, exact, valid
        self.wrong = 0

    def add(self, other):
        for c in CLASSES:
            for i in range(3):
                self.cells[c][i] += other.cells[c][i]
        self.wrong += other.wrong


def score(truth, outdir, image_path):
    carved = carved_files(outdir)
    exact = {c.sha256 for c in carved}
    valid = {c.sha256 for c in carved if c.valid}
    tallies = {}
    for entry in truth["files"]:
        if not entry["carvable"]:
            continue
        cell = tallies.setdefault(entry["kind"], Tally()).cells[class_of(entry["pieces"])]
        cell[0] += 1
        cell[1] += entry["sha256"] in exact
        cell[2] += entry["sha256"] in valid
    known = {e["sha256"] for e in truth["files"]}
    suspects = [c for c in carved if c.valid and c.sha256 not in known]
    wrong = suspects
    note = None
    if suspects:
        if image_path and os.path.isfile(image_path):
            with open(image_path, "rb") as image:
                contents = [file_bytes(image, e) for e in truth["files"]]
            wrong = [c for c in suspects if not is_run_of(c, contents)]
        else:
            note = "image %s not found: no run of a volume file recognised" % image_path
    for c in wrong:
        tallies.setdefault(c.kind, Tally()).wrong += 1
    return tallies, wrong, note


def totals_of(tallies):
    total = Tally()
    for t in tallies.values():
        total.add(t)
    return total


def recall(total):
    files = sum(total.cells[c][0] for c in CLASSES[1:])
    exact = sum(total.cells[c][1] for c in CLASSES[1:])
    return exact, files, (exact / files if files else 1.0)


def table(tallies, wrong, note):
    row = "%-6s | %-17s | %-17s | %-17s | %5s"
    lines = [row % ("kind", *CLASSES, "wrong"), row % ("", *(["files exact valid"] * 3), "valid")]
    rule = "-" * len(lines[0])
    lines.insert(0, rule)
    lines.insert(3, rule)
    total = totals_of(tallies)
    for kind, t in sorted(tallies.items()) + [("total", total)]:
        if kind == "total":
            lines.append(rule)
        cells = ["%5d %5d %5d" % tuple(t.cells[c]) for c in CLASSES]
        lines.append(row % (kind, *cells, t.wrong))
    lines.append(rule)
    exact, files, share = recall(total)
    lines.append("fragmented files carved byte for byte: %d of %d (%.1f%%)"
                 % (exact, files, 100 * share))
    lines.append("wrong files under valid/: %d" % len(wrong))
    for c in wrong[:20]:
        lines.append("  %s (%d bytes)" % (c.relative, c.size))
    if len(wrong) > 20:
        lines.append("  ... and %d more" % (len(wrong) - 20))
    if note:
        lines.append("note: " + note)
    return "\n".join(lines)


def totals_line(tallies):
    total = totals_of(tallies)
    cells = ["%s %d/%d (valid %d)" % (c, total.cells[c][1], total.cells[c][0], total.cells[c][2])
             for c in CLASSES]
    exact, files, share = recall(total)
    return "%s; fragmented recall %.1f%%; wrong valid %d" % (
        ", ".join(cells), 100 * share, total.wrong)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("truth")
    p.add_argument("outdir")
    p.add_argument("--image", help="the image, if not where TRUTH.json says")
    p.add_argument("--totals", action="store_true", help="one line of totals")
    p.add_argument("--min-fragmented-recall", type=float)
    p.add_argument("--max-wrong-valid", type=int)
    args = p.parse_args(argv)
    with open(args.truth, encoding="utf-8") as f:
        truth = json.load(f)
    if not os.path.isdir(args.outdir):
        raise SystemExit("check_fragments.py: %s is not a folder" % args.outdir)
    tallies, wrong, note = score(truth, args.outdir, args.image or truth.get("image"))
    print(totals_line(tallies) if args.totals else table(tallies, wrong, note))
    status = 0
    share = recall(totals_of(tallies))[2]
    if args.min_fragmented_recall is not None and share < args.min_fragmented_recall:
        print("fragmented recall %.3f is below %.3f" % (share, args.min_fragmented_recall))
        status = 1
    if args.max_wrong_valid is not None and len(wrong) > args.max_wrong_valid:
        print("%d wrong files under valid/, more than %d" % (len(wrong), args.max_wrong_valid))
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
