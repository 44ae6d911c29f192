#!/usr/bin/env python3
"""Makes a FAT32 image whose deleted files lie fragmented as on a used card,
and records where every file's bytes are.

    make_fragmented_image.py OUT.img TRUTH.json [--size-mib N] [--cluster-kib K]
                             [--seed S] [--corpus DIR] [--fill-mib M] [--small]

mkfs.vfat formats the volume; mcopy writes real files (fragment_corpus.py:
photos, PNGs, ZIPs, MP4s, PDFs, MP3s) and filler (text, random bytes that
no carver should claim); mdel deletes. A first pass fills part of the
volume; then each round deletes some filler, which leaves holes, and writes
new files: FAT allocates the first free clusters, so a file larger than the
first hole goes on in the next one. Which file goes next is chosen so that
about half of the real files end in two or three pieces. Before the last
step the volume's own FAT and directories are read (fat32.py) and each
file's name, kind, size, sha256 and byte runs in the image are written to
TRUTH.json; then every file is deleted, as a user does before handing a
card in: the bytes stay where they were.

mtools takes only a FAT32 volume of at least 65525 clusters (as Windows
does); a smaller --size-mib is raised to that, and the volume is then only
filled up to --fill-mib. --small makes a quick image of few files. The
same arguments give the same layout; the corpus is made once in --corpus.
"""

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fat32  # noqa: E402
import fragment_corpus  # noqa: E402

MIN_FAT32_CLUSTERS = 65525
FILLER_KINDS = ("txt", "bin")
ROUNDS = 3
# Weights of the outcome sought for the next real file written into holes:
# one piece, two, three. A file that fits in no hole has no choice.
PIECE_WEIGHTS = (0.35, 0.5, 0.15)
STAMP = 946684800  # the files' modification time: 2000-01-01 UTC


class Maker:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.image = args.image
        self.work = tempfile.mkdtemp(prefix="fragimg-")
        self.fillers = []  # names of live filler files
        self.round_of = {}  # name -> the round that wrote it
        self.source_sha = {}  # name -> sha256 of the host file mcopy read
        self.round = 0
        self.serial = 0
        texts = [os.path.join(fragment_corpus.LICENSES, n) for n in fragment_corpus.TEXTS]
        self.lines = [line for t in texts for line in open(t, "rb").read().splitlines(True)]

    # ---- the volume ---------------------------------------------------------
    def format(self):
        size = self.args.size_mib << 20
        sectors = self.args.cluster_kib * 2
        while True:
            if os.path.exists(self.image):
                os.remove(self.image)
            with open(self.image, "wb") as f:
                f.truncate(size)
            subprocess.run(["mkfs.vfat", "-F", "32", "-s", str(sectors), "-n", "SALVIKCARD",
                            "-i", "5A1F0001", "--invariant", self.image], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            count = fat32.Image(self.image).volume.cluster_count
            if count >= MIN_FAT32_CLUSTERS:
                break
            short = MIN_FAT32_CLUSTERS - count + 64
            size += -(-(short * self.args.cluster_kib * 1024 * 101 // 100) // (1 << 20)) << 20
        if size != self.args.size_mib << 20:
            print("note: %d MiB holds fewer than %d clusters of %d KiB, which FAT32 needs:"
                  " the volume is %d MiB" % (self.args.size_mib, MIN_FAT32_CLUSTERS,
                                            self.args.cluster_kib, size >> 20))
        self.fill_limit = min(self.args.fill_mib << 20, size * 8 // 10)

    def mtools(self, *args):
        env = dict(os.environ, MTOOLS_NO_VFAT="1", TZ="UTC")
        subprocess.run(list(args), check=True, env=env, stdout=subprocess.DEVNULL)

    def write(self, path, name):
        # mtools goes on from the cluster it allocated last; a camera, and
        # this volume, takes the first free one.
        fat32.clear_next_free_hint(self.image)
        os.utime(path, (STAMP, STAMP))
        with open(path, "rb") as f:
            self.source_sha[name] = hashlib.sha256(f.read()).hexdigest()
        self.mtools("mcopy", "-i", self.image, "-m", "-o", path, "::" + name)
        self.round_of[name] = self.round

    def delete(self, names):
        if names:
            self.mtools("mdel", "-i", self.image, *["::" + n for n in names])

    def used_bytes(self):
        img = fat32.Image(self.image)
        free = sum(n for _, n in img.free_extents())
        return (img.volume.cluster_count - free) * img.volume.cluster_bytes

    # ---- filler -------------------------------------------------------------
    def filler(self, size):
        """Writes one filler file of `size` bytes: text lines or random bytes."""
        self.serial += 1
        kind = self.rng.choice(FILLER_KINDS)
        name = "F%07d.%s" % (self.serial, kind.upper())
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            if kind == "bin":
                f.write(self.rng.randbytes(size))
            else:
                left = size
                while left > 0:
                    line = self.rng.choice(self.lines)[:left]
                    f.write(line)
                    left -= len(line)
        self.write(path, name)
        os.remove(path)
        self.fillers.append(name)

    def filler_size(self):
        # Log-uniform from 64 KiB to 4 MiB: holes both smaller and larger
        # than a photo.
        return int(2 ** self.rng.uniform(16, 22)) + self.rng.randrange(4096)

    # ---- rounds -------------------------------------------------------------
    def pieces_if_written(self, extents, clusters):
        """How many free extents a file of `clusters` clusters would take."""
        for index, (_, count) in enumerate(extents):
            clusters -= count
            if clusters <= 0:
                return index + 1
        return len(extents) + 1

    def into_holes(self, files, cluster):
        """Writes `files` while the volume has holes before its free tail,
        choosing each time a file whose piece count is the one drawn."""
        files = list(files)
        while files:
            extents = fat32.Image(self.image).free_extents()
            if len(extents) < 2:
                break  # only the tail is free: what is left goes there whole
            want = self.rng.choices((1, 2, 3), PIECE_WEIGHTS)[0]
            by_pieces = {}
            for f in files:
                n = self.pieces_if_written(extents, -(-os.path.getsize(f) // cluster))
                by_pieces.setdefault(n, []).append(f)
            # Two pieces are what most fragmented files have: a draw of two
            # that no file fits waits for the next hole; the others take two.
            chosen = by_pieces.get(want) or (by_pieces.get(2) if want != 2 else None)
            if not chosen:
                # The first hole is filled with filler, its last cluster part
                # used as a file's last cluster is.
                self.filler(extents[0][1] * cluster - self.rng.randrange(cluster))
                continue
            f = self.rng.choice(chosen)
            files.remove(f)
            self.write(f, os.path.basename(f))
        return files

    def run(self):
        self.format()
        cluster = self.args.cluster_kib * 1024
        real = fragment_corpus.make(self.args.corpus)
        if self.args.small:
            real = [p for p in real if os.path.getsize(p) < 4 << 20][::3]
        self.rng.shuffle(real)
        first = real[:len(real) // 4]
        pending = real[len(real) // 4:]
        # The first pass: real files among filler, all whole.
        while self.used_bytes() < self.fill_limit // 2 or first:
            if first and self.rng.random() < 0.35:
                p = first.pop()
                self.write(p, os.path.basename(p))
            else:
                self.filler(self.filler_size())
        for self.round in range(1, ROUNDS + 1):
            doomed = self.rng.sample(self.fillers, len(self.fillers) * 2 // 5)
            self.delete(doomed)
            self.fillers = [n for n in self.fillers if n not in set(doomed)]
            take = -(-len(pending) // (ROUNDS - self.round + 1))
            now, pending = pending[:take], pending[take:]
            for p in self.into_holes(now, cluster):
                self.write(p, os.path.basename(p))
            # More filler at the tail, for the next round to open holes in.
            goal = self.fill_limit // 2 + self.round * (self.fill_limit // 2) // ROUNDS
            while self.used_bytes() < goal:
                self.filler(self.filler_size())
        return real


def record(image, maker, seed, cluster_kib):
    """The truth of every live file, read from the volume's own FAT."""
    img = fat32.Image(image)
    v = img.volume
    files = []
    with open(image, "rb") as f:
        for entry in img.files():
            runs = fat32.runs_of(v, entry.clusters, entry.size)
            digest = hashlib.sha256()
            for offset, length in runs:
                f.seek(offset)
                digest.update(f.read(length))
            if digest.hexdigest() != maker.source_sha.get(entry.path):
                raise SystemExit("%s: the bytes read through the FAT are not the file"
                                 " mcopy wrote" % entry.path)
            kind = entry.path.rsplit(".", 1)[-1].lower() if "." in entry.path else "-"
            files.append({"name": entry.path, "kind": kind,
                          "carvable": kind not in FILLER_KINDS, "size": entry.size,
                          "sha256": digest.hexdigest(), "pieces": len(runs), "runs": runs,
                          "round": maker.round_of.get(entry.path, 0)})
    return {"image": os.path.abspath(image), "image_bytes": os.path.getsize(image),
            "cluster_bytes": v.cluster_bytes, "data_offset": v.data_offset, "seed": seed,
            "cluster_kib": cluster_kib, "files": files}


def summary(truth):
    cluster = truth["cluster_bytes"]
    real = [f for f in truth["files"] if f["carvable"]]
    pieces, gaps = {}, []
    for f in real:
        pieces[f["pieces"]] = pieces.get(f["pieces"], 0) + 1
        for (o1, l1), (o2, _) in zip(f["runs"], f["runs"][1:]):
            gaps.append((o2 - o1 - l1) // cluster)
    kinds = {}
    for f in real:
        k = kinds.setdefault(f["kind"], [0, 0])
        k[0] += 1
        k[1] += f["pieces"] > 1
    lines = ["%d files (%d real, %d filler), %d clusters of %d KiB" % (
        len(truth["files"]), len(real), len(truth["files"]) - len(real),
        (truth["image_bytes"] - truth["data_offset"]) // cluster, cluster // 1024)]
    lines.append("real files fragmented: %d of %d" % (sum(f["pieces"] > 1 for f in real),
                                                     len(real)))
    lines.append("pieces: " + ", ".join("%d: %d" % kv for kv in sorted(pieces.items())))
    lines.append("by kind (fragmented/files): " + ", ".join(
        "%s %d/%d" % (k, n[1], n[0]) for k, n in sorted(kinds.items())))
    gaps.sort()
    if gaps:
        lines.append("gaps between pieces, in clusters: min %d, median %d, max %d (%s)" % (
            gaps[0], gaps[len(gaps) // 2], gaps[-1], " ".join(map(str, gaps))))
    return "\n".join(lines)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("image")
    p.add_argument("truth")
    p.add_argument("--size-mib", type=int, default=260)
    p.add_argument("--cluster-kib", type=int, default=4, choices=(1, 2, 4, 8, 16, 32, 64))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--corpus", default=os.path.join(tempfile.gettempdir(), "salvik-frag-corpus"))
    p.add_argument("--fill-mib", type=int, default=200)
    p.add_argument("--small", action="store_true", help="few real files, little filler")
    args = p.parse_args(argv)
    if args.small:
        args.fill_mib = min(args.fill_mib, 24)
    maker = Maker(args)
    try:
        maker.run()
        truth = record(args.image, maker, args.seed, args.cluster_kib)
        maker.delete([f["name"] for f in truth["files"]])
    finally:
        subprocess.run(["rm", "-rf", maker.work], check=False)
    with open(args.truth, "w") as f:
        json.dump(truth, f, indent=1)
        f.write("\n")
    print(summary(truth))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
