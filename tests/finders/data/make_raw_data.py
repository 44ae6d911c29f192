#!/usr/bin/env python3
"""Lays out small camera raw files (CR2, NEF, ARW, DNG, PEF, ORF, RW2) as
their makers' TIFF structures do, by the tags each format documents, around
given pieces: a JPEG preview, a JPEG thumbnail, 16-bit raw samples, a
lossless JPEG and a small RGB image (48 x 32). Called by make_tiff_data.sh.

Usage: make_raw_data.py preview.jpg thumb.jpg raw16.bin lossless.jpg small.rgb
"""
import struct
import sys

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEF, IFD = 1, 2, 3, 4, 5, 7, 13
SIZE = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEF: 1, IFD: 4}


class Blob:
    """Bytes placed in the file's data area; entries point at them."""

    def __init__(self, data):
        self.data = data
        self.at = None


class Off:
    """The offsets of blobs or IFDs, as an entry's values."""

    def __init__(self, *things):
        self.things = things


class Len:
    """The lengths of blobs, as an entry's values."""

    def __init__(self, *blobs):
        self.blobs = blobs


class Note:
    """A maker note: bytes that may depend on where the note lands."""

    def __init__(self, make):
        self.make = make  # make(position of the note) -> bytes


class Ifd:
    def __init__(self, entries, next_ifd=None):
        self.entries = sorted(entries, key=lambda e: e[0])
        self.next = next_ifd
        self.at = None


def count_of(typ, value):
    if isinstance(value, Off):
        return len(value.things)
    if isinstance(value, Len):
        return len(value.blobs)
    if isinstance(value, Note):
        return len(value.make(0))
    if isinstance(value, str):
        return len(value) + 1
    if isinstance(value, bytes):
        return len(value)
    return len(value) // 2 if typ == RATIONAL else len(value)


def pack_values(order, typ, value, note_at=0):
    if isinstance(value, Off):
        value = [t.at for t in value.things]
    elif isinstance(value, Len):
        value = [len(b.data) for b in value.blobs]
    elif isinstance(value, Note):
        return value.make(note_at)
    if isinstance(value, str):
        return value.encode() + b"\0"
    if isinstance(value, bytes):
        return value
    code = {BYTE: "B", SHORT: "H", LONG: "I", RATIONAL: "I", IFD: "I"}[typ]
    return struct.pack(order + code * len(value), *value)


def pack_ifd(order, entries, next_at, at, origin, out_of_line_at):
    """An IFD at `at` whose long values follow it from `out_of_line_at`;
    offsets written count from `origin`. Returns (ifd bytes, values)."""
    head = struct.pack(order + "H", len(entries))
    values = b""
    pos = out_of_line_at
    for tag, typ, value in entries:
        count = count_of(typ, value)
        data = pack_values(order, typ, value, pos)
        if len(data) <= 4:
            head += struct.pack(order + "HHI", tag, typ, count)[:8]
            head += data.ljust(4, b"\0")
        else:
            head += struct.pack(order + "HHII", tag, typ, count, pos - origin)
            values += data + b"\0" * (len(data) & 1)
            pos += len(data) + (len(data) & 1)
    return head + struct.pack(order + "I", next_at), values


def ifd_size(entries):
    return 2 + 12 * len(entries) + 4


def note_ifd(order, prefix, entries, from_note):
    """A maker note that is the name `prefix` and one IFD, its long values
    behind it, offsets counted from the note (from_note) or the file."""

    def make(at):
        ifd_at = at + len(prefix)
        origin = at if from_note else 0
        head, values = pack_ifd(order, sorted(entries), 0, ifd_at, origin,
                                ifd_at + ifd_size(entries))
        return prefix + head + values

    return Note(make)


def nikon_note(entries):
    """Nikon's maker note: its name, version, and a TIFF file of its own."""

    def make(at):
        header = b"MM\0*" + struct.pack(">I", 8)
        head, values = pack_ifd(">", sorted(entries), 0, 8, 0,
                                8 + ifd_size(entries))
        return b"Nikon\0\x02\x10\0\0" + header + head + values

    return Note(make)


def write(path, order, magic, ifds, blobs, header_extra=b"", ifd0_at=8):
    """Header, IFDs in the order given, their long values, then blobs."""
    pos = ifd0_at
    for ifd in ifds:
        ifd.at = pos
        pos += ifd_size(ifd.entries)
    values_at = pos
    for ifd in ifds:  # the values' sizes do not depend on any offset
        for tag, typ, value in ifd.entries:
            n = count_of(typ, value) * SIZE[typ]
            if n > 4:
                pos += n + (n & 1)
    for blob in blobs:
        pos += pos & 1
        blob.at = pos
        pos += len(blob.data)
    out = bytearray(struct.pack(order + "2sHI", order_mark(order), magic,
                                ifds[0].at))
    out += header_extra
    out += b"\0" * (ifd0_at - len(out))
    values = b""
    for ifd in ifds:
        nxt = ifd.next.at if ifd.next else 0
        head, vals = pack_ifd(order, ifd.entries, nxt, ifd.at, 0,
                              values_at + len(values))
        out += head
        values += vals
    out += values
    for blob in blobs:
        out += b"\0" * (blob.at - len(out))
        out += blob.data
    out += b"\0" * (len(out) & 1)  # as every value, the file ends even
    with open(path, "wb") as f:
        f.write(out)


def order_mark(order):
    return b"II" if order == "<" else b"MM"


def image_tags(width, height, bits, samples, compression, photometric):
    return [
        (256, LONG, [width]),
        (257, LONG, [height]),
        (258, SHORT, [bits] * samples),
        (259, SHORT, [compression]),
        (262, SHORT, [photometric]),
        (277, SHORT, [samples]),
        (284, SHORT, [1]),
    ]


def strips(blob, rows):
    return [(273, LONG, Off(blob)), (278, LONG, [rows]),
            (279, LONG, Len(blob))]


def preview(blob):
    return [(513, LONG, Off(blob)), (514, LONG, Len(blob))]


def exif(note, extra=()):
    return Ifd([
        (33434, RATIONAL, [1, 125]),
        (34855, SHORT, [200]),
        (36867, ASCII, "2024:05:01 12:00:00"),
        (37500, UNDEF, note),
    ] + list(extra))


def main():
    preview_jpg, thumb_jpg, raw16, lossless, small = (
        open(p, "rb").read() for p in sys.argv[1:6])
    W, H = 160, 100  # the preview's and the raw samples' size

    # Canon CR2: "CR", version 2.0 and the raw IFD's offset at byte 8.
    # IFD0 the full-size JPEG, IFD1 a JPEG thumbnail, IFD2 a small RGB
    # image, IFD3 the lossless JPEG raw data with its slice layout.
    big, thumb, rgb, raw = (Blob(preview_jpg), Blob(thumb_jpg), Blob(small),
                            Blob(lossless))
    note = note_ifd("<", b"", [(0x0001, SHORT, [12, 2, 0, 3, 1, 0]),
                               (0x0006, ASCII, "Canon EOS Fixture"),
                               (0x0010, LONG, [0x80000999])], False)
    ex = exif(note)
    ifd3 = Ifd(image_tags(W, H, 14, 1, 6, 32803) + strips(raw, H) +
               [(0xC640, SHORT, [1, W, W])])
    ifd2 = Ifd(image_tags(48, 32, 8, 3, 1, 2) + strips(rgb, 32), ifd3)
    ifd1 = Ifd([(259, SHORT, [6])] + preview(thumb), ifd2)
    ifd0 = Ifd(image_tags(W, H, 8, 3, 6, 6) + strips(big, H) +
               [(271, ASCII, "Canon"), (272, ASCII, "Canon EOS Fixture"),
                (34665, LONG, Off(ex))], ifd1)
    write("raw_canon.cr2", "<", 42, [ifd0, ifd1, ifd2, ifd3, ex],
          [big, thumb, rgb, raw], b"CR\x02\x00" + struct.pack("<I", 0),
          ifd0_at=16)
    # The header's raw IFD offset (known once laid out).
    data = bytearray(open("raw_canon.cr2", "rb").read())
    data[12:16] = struct.pack("<I", ifd3.at)
    open("raw_canon.cr2", "wb").write(data)

    # Nikon NEF, big-endian: IFD0 a small RGB image, SubIFDs a JPEG
    # preview and the raw strip; the maker note a TIFF file of its own.
    rgb, big, raw = Blob(small), Blob(preview_jpg), Blob(raw16)
    sub_preview = Ifd([(254, LONG, [1]), (259, SHORT, [6])] + preview(big))
    sub_raw = Ifd([(254, LONG, [0])] + image_tags(W, H, 16, 1, 1, 32803) +
                  strips(raw, H))
    ex = exif(nikon_note([(0x0001, UNDEF, b"0211"),
                          (0x0002, SHORT, [0, 200]),
                          (0x0004, ASCII, "FINE   "),
                          (0x0005, ASCII, "AUTO        ")]))
    ifd0 = Ifd([(254, LONG, [1])] + image_tags(48, 32, 8, 3, 1, 2) +
               strips(rgb, 32) +
               [(271, ASCII, "NIKON CORPORATION"), (272, ASCII, "NIKON D0"),
                (330, LONG, Off(sub_preview, sub_raw)),
                (34665, LONG, Off(ex))])
    write("raw_nikon.nef", ">", 42, [ifd0, sub_preview, sub_raw, ex],
          [rgb, big, raw])

    # Sony ARW: IFD0 with the JPEG preview, a SubIFD with the raw strip;
    # the maker note names itself before its IFD.
    big, raw = Blob(preview_jpg), Blob(raw16)
    sub_raw = Ifd([(254, LONG, [0])] + image_tags(W, H, 16, 1, 32767, 32803)
                  + strips(raw, H))
    ex = exif(note_ifd("<", b"SONY DSC \0\0\0",
                       [(0x0102, LONG, [2]), (0xB020, ASCII, "Standard"),
                        (0xB040, SHORT, [0])], False))
    ifd0 = Ifd([(254, LONG, [1]), (259, SHORT, [6]), (271, ASCII, "SONY"),
                (272, ASCII, "ILCE-0"), (330, LONG, Off(sub_raw)),
                (34665, LONG, Off(ex))] + preview(big))
    write("raw_sony.arw", "<", 42, [ifd0, sub_raw, ex], [big, raw])

    # DNG: DNGVersion in IFD0, a small RGB thumbnail there; SubIFDs the raw
    # image (lossless JPEG, compression 7) and a JPEG preview.
    rgb, raw, big = Blob(small), Blob(lossless), Blob(preview_jpg)
    sub_raw = Ifd([(254, LONG, [0])] + image_tags(W, H, 16, 1, 7, 32803) +
                  strips(raw, H) +
                  [(33421, SHORT, [2, 2]), (33422, BYTE, bytes([0, 1, 1, 2])),
                   (50717, LONG, [65535])])
    sub_prev = Ifd([(254, LONG, [1])] + image_tags(W, H, 8, 3, 7, 6) +
                   strips(big, H))
    ifd0 = Ifd([(254, LONG, [1])] + image_tags(48, 32, 8, 3, 1, 2) +
               strips(rgb, 32) +
               [(271, ASCII, "Salvik"), (272, ASCII, "Fixture"),
                (330, LONG, Off(sub_raw, sub_prev)),
                (50706, BYTE, bytes([1, 4, 0, 0])),
                (50707, BYTE, bytes([1, 1, 0, 0])),
                (50708, ASCII, "Salvik Fixture"),
                (50721, RATIONAL, [1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1,
                                   0, 1, 0, 1, 1, 1])])
    write("raw_adobe.dng", "<", 42, [ifd0, sub_raw, sub_prev], [rgb, raw, big])

    # Pentax PEF, big-endian: the raw strip in IFD0, the JPEG preview
    # beside it, the maker note opening "AOC\0" and the byte order.
    raw, big = Blob(raw16), Blob(preview_jpg)
    ex = exif(note_ifd(">", b"AOC\0MM", [(0x0000, BYTE, bytes([4, 0, 0, 0])),
                                         (0x0005, LONG, [0x12FD2])], False))
    ifd0 = Ifd(image_tags(W, H, 16, 1, 65535, 32803) + strips(raw, H) +
               [(271, ASCII, "PENTAX"), (272, ASCII, "PENTAX K-0"),
                (34665, LONG, Off(ex))] + preview(big))
    write("raw_pentax.pef", ">", 42, [ifd0, ex], [big, raw])

    # Olympus ORF: "IIRO", the raw strip in IFD0, a JPEG thumbnail in
    # IFD1; the maker note "OLYMPUS\0II", version 3, counts its offsets
    # from its own start.
    raw, thumb = Blob(raw16), Blob(thumb_jpg)
    ex = exif(note_ifd("<", b"OLYMPUS\0II\x03\0",
                       [(0x0000, UNDEF, b"0100"),
                        (0x0104, ASCII, "Fixture body serial")], True))
    ifd1 = Ifd([(259, SHORT, [6])] + preview(thumb))
    ifd0 = Ifd(image_tags(W, H, 16, 1, 1, 32803) + strips(raw, H) +
               [(271, ASCII, "OLYMPUS IMAGING CORP."),
                (272, ASCII, "E-0"), (34665, LONG, Off(ex))], ifd1)
    write_magic("raw_olympus.orf", "<", 0x4F52, [ifd0, ifd1, ex],
                [thumb, raw])

    # Panasonic RW2: "IIU\0", IFD0 at 0x18 with Panasonic's own tags, the
    # JPEG preview inside JpgFromRaw, the raw strip, a CameraIFD.
    raw = Blob(raw16)
    cam = Ifd([(0x1101, SHORT, [1]), (0x1102, ASCII, "Fixture lens")])
    ifd0 = Ifd([(0x0001, UNDEF, b"0470"), (0x0002, SHORT, [W]),
                (0x0003, SHORT, [H]), (0x000A, SHORT, [16]),
                (0x000B, SHORT, [34316]), (0x002E, UNDEF, preview_jpg),
                (0x010F, ASCII, "Panasonic"), (0x0110, ASCII, "DC-0"),
                (0x0111, LONG, Off(raw)), (0x0116, SHORT, [H]),
                (0x0117, LONG, Len(raw)), (0x0118, LONG, Off(raw)),
                (0x0120, LONG, Off(cam))])
    write_magic("raw_panasonic.rw2", "<", 0x55, [ifd0, cam], [raw],
                ifd0_at=0x18)


def write_magic(path, order, magic, ifds, blobs, ifd0_at=8):
    write(path, order, magic, ifds, blobs, ifd0_at=ifd0_at)


main()
