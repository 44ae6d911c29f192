#!/usr/bin/env python3
"""Builds a benchmark image of real files laid end to end, with no filler.

    make_concat_image.py {text,binary} --size SIZE [--seed SEED] IMAGE

text:   documentation, manual pages and licences (the compressed ones
        decompressed), C headers and Python sources; files holding a NUL
        byte are left out, so the image reads as text throughout.
binary: shared libraries (ELF files named *.so*) from /usr/lib.

The files are those of the packages installed on this machine, listed in
sorted order and shuffled by the seed; when they run out before SIZE is
reached they are taken again, shuffled anew. The image is cut at exactly
SIZE bytes. The same packages and seed give the same image.
"""

import argparse
import gzip
import os
import random
import re
import sys
import zlib

TEXT_ROOTS = ("/usr/share/doc", "/usr/share/man", "/usr/share/common-licenses",
              "/usr/include")
PYTHON_ROOT = "/usr/lib"
BINARY_ROOT = "/usr/lib"
BLOCK = 1 << 20
UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}


def parse_size(text):
    m = re.fullmatch(r"(\d+)([KMGT]?)(i?B)?", text.strip(), re.IGNORECASE)
    if not m:
        raise argparse.ArgumentTypeError("bad size %r" % text)
    return int(m.group(1)) * UNITS[m.group(2).upper()]


def regular_files(root, keep):
    """Regular files under `root` for which keep(path) holds, in sorted
    order; symbolic links are passed over, so each file comes once."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path) and keep(path):
                found.append(path)
    return found


def text_sources():
    files = []
    for root in TEXT_ROOTS:
        files += regular_files(root, lambda p: True)
    for entry in sorted(os.listdir(PYTHON_ROOT)):
        if entry.startswith("python3"):
            files += regular_files(os.path.join(PYTHON_ROOT, entry),
                                   lambda p: p.endswith(".py"))
    return files


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def binary_sources():
    return regular_files(BINARY_ROOT,
                         lambda p: ".so" in os.path.basename(p) and is_elf(p))


def text_content(path):
    """The file's bytes, decompressed when it is gzip; None when it cannot be
    read or is not text."""
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                data = f.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
    except (OSError, EOFError, zlib.error):
        return None
    return None if b"\0" in data else data


def binary_content(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def build(kind, size, seed, image):
    sources = text_sources() if kind == "text" else binary_sources()
    content = text_content if kind == "text" else binary_content
    if not sources:
        raise SystemExit("make_concat_image.py: no %s files found" % kind)
    rng = random.Random(seed)
    written = 0
    passes = 0
    with open(image, "wb", buffering=BLOCK) as out:
        while written < size:
            order = list(sources)
            rng.shuffle(order)
            passes += 1
            before = written
            for path in order:
                data = content(path)
                if not data:
                    continue
                take = min(len(data), size - written)
                out.write(data[:take])
                written += take
                if written == size:
                    break
            if written == before:
                raise SystemExit("make_concat_image.py: every %s file was "
                                 "unreadable or empty" % kind)
    print("make_concat_image.py: %s: %d bytes of %s files from %d sources, "
          "%d pass(es)" % (image, written, kind, len(sources), passes))


def main(argv):
    parser = argparse.ArgumentParser(
        description="Builds a benchmark image of real text or binary files "
                    "laid end to end.")
    parser.add_argument("kind", choices=("text", "binary"))
    parser.add_argument("image")
    parser.add_argument("--size", type=parse_size, required=True,
                        help="image size, e.g. 1G or 256M")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    build(args.kind, args.size, args.seed, args.image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
