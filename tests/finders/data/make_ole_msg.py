#!/usr/bin/env python3
"""Writes a small Outlook message (.msg) as a compound file, for the tests
of the ole kind: no free program writes one. The message is what Outlook
saves for a plain note: a properties stream, the named-property storage, a
message class, a subject and a body (long enough to need sectors of its
own outside the mini stream), and one recipient.

    make_ole_msg.py OUT VERSION     VERSION 3 (512-byte sectors) or 4 (4096)

The compound file is laid out as writers lay it out: the FAT sectors, the
directory, the mini FAT, the mini stream, then the large streams; each
storage's children a balanced tree, all black, in the writer's name order.
"""
import struct
import sys

FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF
CUTOFF, MINI = 4096, 64
MSG_CLASS = bytes.fromhex("0b0d020000000000c000000000000046")


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def prop_entry(tag, value):
    # Tag (type, then id), flags (readable, writable), an 8-byte value:
    # for strings, their byte length with the NUL.
    return struct.pack("<IIQ", tag, 6, value)


def string_props(props):
    entries = b""
    streams = []
    for tag_id, text in props:
        data = utf16(text)
        entries += prop_entry((tag_id << 16) | 0x001F, len(data))
        streams.append(("__substg1.0_%04X001F" % tag_id, data))
    return entries, streams


def message():
    body = "\r\n".join("Line %d of a note kept for the carver's tests." % i
                       for i in range(120))
    top, top_streams = string_props([
        (0x001A, "IPM.Note"),
        (0x0037, "Salvik test message"),
        (0x1000, body),
    ])
    # The top level's header: reserved, next recipient and attachment ids,
    # recipient and attachment counts, reserved.
    properties = struct.pack("<QIIIIQ", 0, 1, 0, 1, 0, 0) + top
    rcpt, rcpt_streams = string_props([
        (0x3001, "Ada Example"),
        (0x3003, "ada@example.org"),
    ])
    recipient = ("__recip_version1.0_#00000000", [
        ("__properties_version1.0", struct.pack("<Q", 0) + rcpt),
    ] + rcpt_streams)
    nameid = ("__nameid_version1.0", [
        ("__substg1.0_00020102", b""),
        ("__substg1.0_00030102", b""),
        ("__substg1.0_00040102", b""),
    ])
    return [("__properties_version1.0", properties)] + top_streams + [
        nameid, recipient
    ]


def order_key(name):
    return (len(name), name.upper())


class Entry:
    def __init__(self, name, kind, data=b"", children=()):
        self.name, self.kind, self.data = name, kind, data
        self.children = list(children)
        self.left = self.right = self.child = NOSTREAM
        self.start, self.size = END, len(data)


def build_tree(items):
    entries = []

    def add(name, content):
        if isinstance(content, list):
            e = Entry(name, 1)
            entries.append(e)
            e.children = [add(n, c) for n, c in content]
        else:
            e = Entry(name, 2, content)
            entries.append(e)
        return e

    root = Entry("Root Entry", 5)
    entries.append(root)
    root.children = [add(n, c) for n, c in items]
    index = {id(e): i for i, e in enumerate(entries)}

    def balanced(siblings):
        if not siblings:
            return NOSTREAM
        mid = len(siblings) // 2
        node = siblings[mid]
        node.left = balanced(siblings[:mid])
        node.right = balanced(siblings[mid + 1:])
        return index[id(node)]

    for e in entries:
        if e.kind in (1, 5):
            e.child = balanced(sorted(e.children,
                                      key=lambda c: order_key(c.name)))
    return entries


def write(out, version):
    shift = 9 if version == 3 else 12
    size = 1 << shift
    per = size // 4
    entries = build_tree(message())

    # Streams under the cutoff go to the mini stream, the rest to sectors.
    mini_stream, mini_fat = b"", []
    for e in entries:
        if e.kind == 2 and 0 < e.size < CUTOFF:
            first = len(mini_stream) // MINI
            count = -(-e.size // MINI)
            e.start = first
            mini_fat += list(range(first + 1, first + count)) + [END]
            mini_stream += e.data + b"\0" * (count * MINI - e.size)
    root = entries[0]
    root.size = len(mini_stream)

    def sectors(n):
        return -(-n // size)

    large = [e for e in entries if e.kind == 2 and e.size >= CUTOFF]
    dir_count = sectors(len(entries) * 128)
    mini_fat_count = sectors(len(mini_fat) * 4)
    other = dir_count + mini_fat_count + sectors(len(mini_stream)) + sum(
        sectors(e.size) for e in large)
    fat_count = 1
    while fat_count * per < fat_count + other:
        fat_count += 1
    assert fat_count <= 109

    fat, body = [FATSECT] * fat_count, b""

    def place(data):
        nonlocal body
        n = sectors(len(data))
        first = len(fat)
        fat.extend(list(range(first + 1, first + n)) + [END])
        body += data + b"\0" * (n * size - len(data))
        return first

    dir_bytes = b""
    first_dir_sector = fat_count
    dir_placeholder = len(body)
    place(b"\0" * (dir_count * size))
    mini_fat_bytes = struct.pack("<%dI" % len(mini_fat), *mini_fat)
    mini_fat_bytes += struct.pack("<I", FREE) * (
        (mini_fat_count * size - len(mini_fat_bytes)) // 4)
    first_mini_fat = place(mini_fat_bytes) if mini_fat else END
    root.start = place(mini_stream) if mini_stream else END
    for e in large:
        e.start = place(e.data)

    for e in entries:
        name = utf16(e.name)
        size_field = e.size if e.kind != 1 else 0
        start = e.start if e.kind != 1 else 0
        clsid = MSG_CLASS if e.kind == 5 else bytes(16)
        dir_bytes += (name + bytes(64 - len(name)) + struct.pack(
            "<HBBIII", len(name), e.kind, 1, e.left, e.right, e.child) +
                      clsid + bytes(4 + 16) + struct.pack("<IQ", start,
                                                          size_field))
    unused = bytes(64) + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM,
                                     NOSTREAM) + bytes(36) + struct.pack(
                                         "<IQ", 0, 0)
    while len(dir_bytes) < dir_count * size:
        dir_bytes += unused
    body = (body[:dir_placeholder] + dir_bytes +
            body[dir_placeholder + len(dir_bytes):])

    fat += [FREE] * (fat_count * per - len(fat))
    fat_bytes = struct.pack("<%dI" % len(fat), *fat)
    slots = list(range(fat_count)) + [FREE] * (109 - fat_count)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16) + struct.pack(
        "<HHHHH", 0x3E, version, 0xFFFE, shift, 6) + bytes(6) + struct.pack(
            "<IIIIIIIII", dir_count if version == 4 else 0, fat_count,
            first_dir_sector, 0, CUTOFF, first_mini_fat, mini_fat_count,
            END, 0) + struct.pack("<109I", *slots))
    header += bytes(size - len(header))
    with open(out, "wb") as f:
        f.write(header + fat_bytes + body)


if __name__ == "__main__":
    write(sys.argv[1], int(sys.argv[2]))
