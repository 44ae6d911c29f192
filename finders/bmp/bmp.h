// BMP images: "BM" and a file header that states the file's size.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// "BM": the file size at `idx` + 2 (from 54 to the bmp row's max_size),
/// then a known DIB header size at `idx` + 14 and a pixel-data offset at
/// `idx` + 10 from the end of the DIB header up to the file size; else
/// not_a_file. Located over the file size once it is in the buffer. Fields
/// are little-endian.
FinderResult find_bmp_end(ByteView buf, uint64_t idx);

/// Valid when the file size at 2 equals the piece's length, the DIB header
/// size at 14 is a known one and the whole header lies in the piece, its
/// planes field is 1, and the pixel data lies inside the piece: from the
/// offset at 10, width x height pixels of a known bit count in rows rounded
/// up to 4 bytes for uncompressed bitmaps (BI_RGB, BI_BITFIELDS,
/// BI_ALPHABITFIELDS), the image-size field's bytes (which must not be 0)
/// for compressed ones. Corrupted otherwise.
///
/// What it cannot tell: no checksum covers a bitmap, so one whose pixels a
/// foreign block was written over keeps a sound structure and is valid.
/// Only the header's bytes are read.
CarveStatus bmp_verdict(ByteView piece);

inline constexpr Kind BMP_KIND = {
    .row = {"bmp", {"BMP Images", "BM"sv, ""sv, "bmp", 20 * MiB}},
    .finder = find_bmp_end,
    .check = bmp_verdict,
};

}  // namespace salvik
