"""Reads a FAT32 volume image: its boot sector, its FAT and its directories.

The fragmented-image generator uses it to record where mtools put each file
and to steer mtools's allocator; nothing here writes except
`clear_next_free_hint`. A volume of FAT12 or FAT16 is refused: their root
directory and FAT entries have other shapes.
"""

import struct

FREE = 0
# FAT32 entries hold 28 bits; from this value on an entry ends a chain.
END_OF_CHAIN = 0x0FFFFFF8
ENTRY_MASK = 0x0FFFFFFF
DELETED = 0xE5
ATTR_VOLUME = 0x08
ATTR_DIRECTORY = 0x10
ATTR_LONG_NAME = 0x0F


class Volume:
    """The geometry of a FAT32 volume, read from its boot sector."""

    def __init__(self, boot):
        if len(boot) < 512 or boot[510:512] != b"\x55\xaa":
            raise ValueError("no boot sector signature 55 AA at byte 510")
        (self.sector_bytes, self.sectors_per_cluster, self.reserved_sectors,
         self.fat_count, root_entries, total16, _media, fat_sectors16, _spt,
         _heads, _hidden, total32) = struct.unpack_from("<HBHBHHBHHHII", boot, 11)
        if fat_sectors16 != 0 or root_entries != 0:
            raise ValueError("not FAT32: a 16-bit FAT size or a fixed root directory")
        self.fat_sectors, _flags, _version, self.root_cluster, self.info_sector = \
            struct.unpack_from("<IHHIH", boot, 36)
        self.total_sectors = total16 or total32
        self.cluster_bytes = self.sector_bytes * self.sectors_per_cluster
        self.fat_offset = self.reserved_sectors * self.sector_bytes
        self.data_offset = (self.reserved_sectors +
                            self.fat_count * self.fat_sectors) * self.sector_bytes
        self.cluster_count = ((self.total_sectors * self.sector_bytes - self.data_offset)
                              // self.cluster_bytes)

    def cluster_offset(self, cluster):
        """Byte offset in the image of data cluster `cluster` (the first is 2)."""
        return self.data_offset + (cluster - 2) * self.cluster_bytes


class Entry:
    """One file found in a directory: its 8.3 name (folders joined by /),
    its size, and the clusters its chain visits in order."""

    def __init__(self, path, size, clusters):
        self.path = path
        self.size = size
        self.clusters = clusters


class Image:
    """A FAT32 image read at one moment: reread after every change."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.volume = Volume(f.read(512))
            v = self.volume
            f.seek(v.fat_offset)
            table = f.read(4 * (v.cluster_count + 2))
        self.fat = [e & ENTRY_MASK for e in
                    struct.unpack("<%dI" % (len(table) // 4), table)]

    def chain(self, first):
        """The clusters of the chain that starts at `first`, in order. Raises
        ValueError on a loop or an entry outside the volume."""
        clusters = []
        seen = set()
        cluster = first
        while 2 <= cluster < END_OF_CHAIN:
            if cluster in seen or cluster >= len(self.fat):
                raise ValueError("broken cluster chain from %d at %d" % (first, cluster))
            seen.add(cluster)
            clusters.append(cluster)
            cluster = self.fat[cluster]
        return clusters

    def free_extents(self):
        """Runs of free clusters as (first cluster, count), in cluster order."""
        runs = []
        start = None
        for cluster in range(2, len(self.fat)):
            if self.fat[cluster] == FREE:
                if start is None:
                    start = cluster
            elif start is not None:
                runs.append((start, cluster - start))
                start = None
        if start is not None:
            runs.append((start, len(self.fat) - start))
        return runs

    def files(self):
        """Every live file in every directory, depth first, in slot order.
        Deleted slots, long-name slots and the volume label are skipped."""
        found = []
        with open(self.path, "rb") as f:
            self._walk(f, self.volume.root_cluster, "", found, set())
        return found

    def _walk(self, f, first, prefix, found, visited):
        if first in visited:
            return
        visited.add(first)
        data = bytearray()
        for cluster in self.chain(first):
            f.seek(self.volume.cluster_offset(cluster))
            data += f.read(self.volume.cluster_bytes)
        for slot in range(0, len(data) - 31, 32):
            raw = data[slot:slot + 32]
            if raw[0] == 0:
                break  # no slot after this one was ever used
            attr = raw[11]
            if raw[0] == DELETED or attr == ATTR_LONG_NAME or attr & ATTR_VOLUME:
                continue
            name = short_name(raw)
            if name in (".", ".."):
                continue
            high, = struct.unpack_from("<H", raw, 20)
            low, size = struct.unpack_from("<HI", raw, 26)
            start = (high << 16) | low
            if attr & ATTR_DIRECTORY:
                self._walk(f, start, prefix + name + "/", found, visited)
            else:
                found.append(Entry(prefix + name, size, self.chain(start) if start else []))


def short_name(raw):
    """The 8.3 name of a directory slot as "BASE.EXT" (or "BASE")."""
    first = bytes([0xE5]) if raw[0] == 0x05 else raw[0:1]  # 05 stands for a leading E5
    base = (first + raw[1:8]).decode("latin-1").rstrip()
    ext = raw[8:11].decode("latin-1").rstrip()
    return base + "." + ext if ext else base


def runs_of(volume, clusters, size):
    """The byte runs [offset, length] in the image that hold a file of
    `size` bytes stored in `clusters`, neighbouring clusters merged and the
    last run cut at the file's end."""
    runs = []
    left = size
    for cluster in clusters:
        if left <= 0:
            break
        take = min(left, volume.cluster_bytes)
        offset = volume.cluster_offset(cluster)
        if runs and runs[-1][0] + runs[-1][1] == offset:
            runs[-1][1] += take
        else:
            runs.append([offset, take])
        left -= take
    return runs


def clear_next_free_hint(path):
    """Sets the FSInfo sector's next-free hint to "unknown" (FFFFFFFF), so
    that mtools's allocator searches from the volume's first cluster, as a
    camera's first-fit allocator does. Without it mtools goes on after the
    cluster it allocated last and never reuses a hole until it wraps."""
    with open(path, "r+b") as f:
        volume = Volume(f.read(512))
        if volume.info_sector in (0, 0xFFFF):
            return
        where = volume.info_sector * volume.sector_bytes
        f.seek(where)
        info = f.read(512)
        if info[0:4] != b"RRaA" or info[484:488] != b"rrAa":
            return
        f.seek(where + 492)
        f.write(b"\xff\xff\xff\xff")
