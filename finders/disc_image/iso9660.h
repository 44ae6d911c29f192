// ISO 9660 images: the primary volume descriptor, 32768 bytes into the
// image, states its size.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// 01 "CD001" 01: a primary volume descriptor 32768 bytes into its image
/// (real_start = `idx` - 32768, not_a_file when that lies before the
/// buffer). Reads the volume space size (`idx` + 80) and the logical block
/// size (`idx` + 128), little-endian; the image is their product, which
/// must exceed 32768 and stay within the iso row's max_size.
FinderResult find_iso_end(ByteView buf, uint64_t idx);

/// Valid when the piece holds a primary volume descriptor (type 1, "CD001")
/// 32768 bytes in, whose volume space size (at + 80) times logical block
/// size (at + 128) is the piece's length, and the 2048-byte sectors after it
/// are volume descriptors ("CD001" at byte 1) up to a set terminator (type
/// 255), all inside the piece. Corrupted otherwise.
///
/// What it cannot tell: ISO 9660 has no checksum, and only the descriptor
/// set is read. An image whose directories or file data were damaged, or
/// overwritten by a foreign block, keeps a sound descriptor set and the
/// right length, and is valid.
CarveStatus iso_verdict(ByteView piece);

inline constexpr Kind ISO_KIND = {
    .row = {"iso",
            {"ISO Disk Images",
             "\x01"
             "CD001\x01"sv,
             ""sv, "iso", 8192 * MiB}},
    .finder = find_iso_end,
    .header_at = 32768,
    .check = iso_verdict,
};

}  // namespace salvik
