#!/usr/bin/env python3
"""Counts which files of a benchmark image a carver recovered byte for byte.

    check_recovery.py [--image IMAGE] [--clipped-max N] [--min-recall R]
                      MANIFEST OUTDIR

MANIFEST is the one salvik-make-image wrote; OUTDIR is the carver's output
tree, searched to any depth. For every kind (file extension) the table gives:

  files     whole files of the kind in the image
  exact     of those, how many some carved file reproduces byte for byte
  overrun   not exact, but a carved file starts with the whole file and runs
            on past its end (a blind window, a late footer)
  clipped   not exact, but a carved file is the file less at most
            --clipped-max trailing bytes (a footer that stops short of the
            format's real end)
  missed    the rest
  recall    exact / files
  carved    carved files with the kind's extension
  junk      carved files that are neither a placed file, nor its start, nor
            a placed file followed by more bytes; and their bytes

Below the table, the files under a valid/ folder that begin as a placed
file or copy does but are not a whole placed file byte for byte: a
truncated or damaged copy, or a piece running past a file, that the carver
called valid (--max-bad-valid makes them fail the run).

A carved file counts against a kind by its own extension; a placed file by
its manifest kind. Truncated and fragmented copies in the image are never
expected whole: a carved file that matches one is not junk, but they do not
enter the files column. Overrun and clipped read the placed files' bytes
from the image (the path the manifest records, or --image); without it only
exact matches are counted.

Exit status 0, or 1 when --min-recall is given and the total recall is lower.
"""

import argparse
import hashlib
import os
import re
import sys

BLOCK = 1 << 20
# Carved files are indexed by their first bytes to find which placed file
# they begin with; a run of this length is all but unique.
KEY_LENGTH = 64


def kind_of(name):
    base = os.path.basename(name)
    dot = base.rfind(".")
    if dot <= 0 or dot == len(base) - 1:
        return "-"
    return base[dot + 1:].lower()


class Row:
    def __init__(self, fields):
        self.offset = int(fields[0])
        self.length = int(fields[1])
        self.sha256 = fields[2]
        self.name = fields[3]
        self.kind = fields[4]
        self.copy = fields[5]
        self.extents = [tuple(int(v) for v in run.split("+"))
                        for run in fields[6].split(",")]
        self.outcome = None  # best of "exact", "overrun", "clipped"

    @property
    def contiguous(self):
        return len(self.extents) == 1


def read_manifest(path):
    image = None
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                marker = " image="
                if line.startswith("# salvik-make-image") and marker in line:
                    image = line.split(marker, 1)[1]
                continue
            if not line or line.startswith("offset\t"):
                continue
            fields = line.split("\t")
            if len(fields) != 7:
                raise SystemExit("%s:%d: expected 7 tab-separated fields, found %d"
                                 % (path, number, len(fields)))
            rows.append(Row(fields))
    return image, rows


REPORT_NAME = re.compile(r"report(-[0-9]+)?\.xml")


def carved_files(outdir):
    for root, dirs, files in os.walk(outdir):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            # A carver's report of its run is no carved file.
            if os.path.samefile(root, outdir) and REPORT_NAME.fullmatch(name):
                continue
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def sha256_and_head(path):
    digest = hashlib.sha256()
    head = b""
    size = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(BLOCK)
            if not block:
                break
            if size < KEY_LENGTH:
                head += block[:KEY_LENGTH - size]
            digest.update(block)
            size += len(block)
    return digest.hexdigest(), head, size


def common_prefix(path, image, offset, limit):
    """Bytes that the carved file at `path` shares with the image from
    `offset` on, counting at most `limit`."""
    same = 0
    image.seek(offset)
    with open(path, "rb") as f:
        while same < limit:
            want = min(BLOCK, limit - same)
            a = f.read(want)
            b = image.read(want)
            n = min(len(a), len(b))
            if a[:n] == b[:n]:
                same += n
                if n < want:
                    break
                continue
            lo, hi = 0, n  # first differing byte, by halving
            while lo < hi:
                mid = (lo + hi) // 2
                if a[lo:mid + 1] == b[lo:mid + 1]:
                    lo = mid + 1
                else:
                    hi = mid
            return same + lo
    return same


class Tally:
    def __init__(self):
        self.files = self.exact = self.overrun = self.clipped = 0
        self.carved = self.junk = self.junk_bytes = 0

    def add(self, other):
        for key, value in vars(other).items():
            setattr(self, key, getattr(self, key) + value)


RANK = {"exact": 3, "overrun": 2, "clipped": 1, None: 0}


def settle(row, outcome):
    if RANK[outcome] > RANK[row.outcome]:
        row.outcome = outcome


def check(rows, outdir, image_path, clipped_max):
    by_hash = {}
    for row in rows:
        by_hash.setdefault(row.sha256, []).append(row)
    # Placed files by their first bytes, grouped by how many there are (all
    # but the shortest files have KEY_LENGTH).
    by_head = {}
    image = open(image_path, "rb") if image_path else None
    if image:
        for row in rows:
            if row.contiguous:
                image.seek(row.offset)
                head = image.read(min(row.length, KEY_LENGTH))
                by_head.setdefault(len(head), {}).setdefault(head, []).append(row)

    # The first run of every placed file and copy, fragmented ones too, by
    # its first bytes.
    starts = {}
    if image:
        for row in rows:
            start, length = row.extents[0]
            image.seek(start)
            head = image.read(min(length, KEY_LENGTH))
            starts.setdefault(len(head), {}).setdefault(head, []).append(
                (start, length))
    bad_valid = []

    carved = {}
    verdicts = {}
    copies = {}  # carved files per digest of a placed file
    for path in carved_files(outdir):
        kind = kind_of(path)
        tally = carved.setdefault(kind, Tally())
        tally.carved += 1
        digest, head, size = sha256_and_head(path)
        if digest in by_hash:
            copies[digest] = copies.get(digest, 0) + 1
            folder = os.path.relpath(path, outdir).split(os.sep)[0]
            verdicts[folder] = verdicts.get(folder, 0) + 1
            continue
        folder = os.path.relpath(path, outdir).split(os.sep)[0]
        # Under valid/, a file that holds a placed file's whole first run
        # (or is a start of it), yet is no placed file, is a damaged copy.
        if folder == "valid" and any(
                common_prefix(path, image, start, min(size, length)) ==
                min(size, length)
                for n, heads in starts.items()
                for start, length in heads.get(head[:n], [])):
            bad_valid.append(os.path.relpath(path, outdir))
        related = False
        for key_length, heads in by_head.items():
            for row in heads.get(head[:key_length], []):
                same = common_prefix(path, image, row.offset, min(size, row.length))
                if same == row.length and size > row.length:
                    settle(row, "overrun")
                    related = True
                elif same == size and size < row.length:
                    if row.length - size <= clipped_max:
                        settle(row, "clipped")
                    related = True  # the file's start, short or not
        if not related:
            tally.junk += 1
            tally.junk_bytes += size
    if image:
        image.close()
    # A file can come out more than once (a JPEG stored in an ISO image is
    # carved on its own too), and a fragmented copy has the bytes of its
    # whole copy: carved copies go to whole files first, and to partial
    # copies only when no whole file has the same bytes.
    for digest, count in copies.items():
        matching = sorted(by_hash[digest], key=lambda r: r.offset)
        whole = [r for r in matching if r.copy == "whole"]
        for row in (whole or matching)[:count]:
            settle(row, "exact")
    return carved, verdicts, bad_valid


def table(rows, carved):
    kinds = {}
    for row in rows:
        if row.copy != "whole":
            continue
        t = kinds.setdefault(row.kind, Tally())
        t.files += 1
        if row.outcome:
            setattr(t, row.outcome, getattr(t, row.outcome) + 1)
    for kind, c in carved.items():
        t = kinds.setdefault(kind, Tally())
        t.carved, t.junk, t.junk_bytes = c.carved, c.junk, c.junk_bytes
    total = Tally()
    for t in kinds.values():
        total.add(t)

    head = ("kind", "files", "exact", "overrun", "clipped", "missed", "recall",
            "carved", "junk", "junk bytes")
    lines = []
    def line(name, t):
        missed = t.files - t.exact - t.overrun - t.clipped
        recall = "%5.1f%%" % (100.0 * t.exact / t.files) if t.files else "-"
        lines.append((name, t.files, t.exact, t.overrun, t.clipped, missed, recall,
                      t.carved, t.junk, "{:,}".format(t.junk_bytes)))
    for kind in sorted(kinds):
        line(kind, kinds[kind])
    line("total", total)
    widths = [max(len(str(r[i])) for r in [head] + lines) for i in range(len(head))]
    def fmt(r):
        cells = [str(r[0]).ljust(widths[0])]
        cells += [str(v).rjust(w) for v, w in zip(r[1:], widths[1:])]
        return "  ".join(cells)
    out = [fmt(head), "  ".join("-" * w for w in widths)]
    out += [fmt(r) for r in lines[:-1]]
    out += ["  ".join("-" * w for w in widths), fmt(lines[-1])]
    return out, total


def main(argv):
    parser = argparse.ArgumentParser(
        description="Counts the files of a benchmark image that a carver "
                    "recovered byte for byte.")
    parser.add_argument("manifest")
    parser.add_argument("outdir")
    parser.add_argument("--image", help="the image (default: as the manifest says)")
    parser.add_argument("--clipped-max", type=int, default=1024, metavar="N",
                        help="most trailing bytes a clipped recovery may lack "
                             "(default 1024)")
    parser.add_argument("--min-recall", type=float, metavar="R",
                        help="exit 1 when total exact recall, 0 to 1, is below R")
    parser.add_argument("--max-bad-valid", type=int, metavar="N",
                        help="exit 1 when more than N files under valid/ begin "
                             "as a placed file but are not one whole")
    args = parser.parse_args(argv)

    image, rows = read_manifest(args.manifest)
    image = args.image or image
    notes = []
    if image and not os.path.isfile(image):
        notes.append("image %s not found: only exact matches counted" % image)
        image = None
    if not os.path.isdir(args.outdir):
        raise SystemExit("check_recovery.py: %s is not a folder" % args.outdir)

    carved, verdicts, bad_valid = check(rows, args.outdir, image,
                                        args.clipped_max)
    lines, total = table(rows, carved)
    print("\n".join(lines))
    partial = [r for r in rows if r.copy != "whole"]
    if partial:
        hit = sum(1 for r in partial if r.outcome == "exact")
        print("partial copies in the image (not expected whole): %d truncated, "
              "%d fragmented; %d carved byte for byte"
              % (sum(r.copy == "truncated" for r in partial),
                 sum(r.copy == "fragmented" for r in partial), hit))
    if verdicts:
        print("exact matches by folder: " +
              ", ".join("%s %d" % kv for kv in sorted(verdicts.items())))
    if image:
        by_kind = {}
        for path in bad_valid:
            by_kind[kind_of(path)] = by_kind.get(kind_of(path), 0) + 1
        print("under valid/ but not a whole placed file: %d%s"
              % (len(bad_valid), "" if not by_kind else " (" + ", ".join(
                  "%s %d" % kv for kv in sorted(by_kind.items())) + ")"))
        for path in bad_valid[:20]:
            print("  " + path)
    for note in notes:
        print("note: " + note)

    status = 0
    if args.max_bad_valid is not None and len(bad_valid) > args.max_bad_valid:
        print("%d files under valid/ are not whole, more than %d"
              % (len(bad_valid), args.max_bad_valid))
        status = 1
    if args.min_recall is not None:
        recall = total.exact / total.files if total.files else 0.0
        if recall < args.min_recall:
            print("recall %.3f is below %.3f" % (recall, args.min_recall))
            return 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
