// Photoshop images: PSD (version 1) and PSB, the large document format
// (version 2). A 26-byte header, then four sections that each state their
// length: color mode data (4 bytes), image resources (4 bytes), layer and
// mask information (4 bytes, PSB 8) and the merged image data, whose size
// follows from the header and its compression. Fields are big-endian.
//
// What the check cannot tell: raw pixels carry no checksum, so a foreign
// block written over raw channel data, the same number of bytes, leaves
// every field true and the piece valid; over RLE rows it is caught only
// when the rows no longer decode to their length.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// "8BPS": the header at `idx` must hold version 1 or 2, six zero bytes,
/// 1 to 56 channels, a height and width of 1 to 30000 (PSB 300000), a
/// depth of 1, 8, 16 or 32 and a color mode of 0 to 4 or 7 to 9; the color
/// mode data must be 768 bytes for indexed images, none for other modes
/// than duotone; image resources, when there are any, must open with a
/// resource signature; else not_a_file. Then located over the sections'
/// chain and the image data: raw, channels x height x row bytes; RLE, the
/// table of row byte counts (2 bytes each, PSB 4) and the rows it counts;
/// ZIP (2, 3), which states no length, the zlib streams inflated until they
/// hold the image's bytes (not_a_file when they are no zlib data or hold
/// more). need_more while a field or the end is not in the buffer; not_a_file
/// when the end lies beyond the psd row's max_size. A PSB is filed under
/// `ext_used` "psb".
FinderResult find_psd_end(ByteView buf, uint64_t idx);

/// Valid when the piece is one Photoshop image from its first byte to its
/// last: the header's fields as find_psd_end reads them, the sections'
/// chain ending exactly at the piece's end, the image resources a chain of
/// blocks with a resource signature that fills their section, the layer
/// records (blend signature "8BIM") and their channels' data inside the
/// layer section, and every channel's data, the layers' and the merged
/// image's, of its stated size: raw rows of their length, RLE rows that
/// each decode (PackBits) to exactly the row's length from exactly the
/// bytes the table counts, ZIP data that inflates (with zlib, which tests
/// its Adler-32) to exactly the rows. Corrupted otherwise. Reads the piece
/// once; inflated bytes go through a small window.
CarveStatus psd_verdict(ByteView piece);

inline constexpr std::string_view PSD_OTHER_EXTS[] = {"psb"};

inline constexpr Kind PSD_KIND = {
    // Photoshop writes PSD files of at most 2 GB; a PSB beyond that is a
    // print-sized document rarely lost on a card, and a longer limit would
    // have the scan hold every chance header's piece that long.
    .row = {"psd", {"Photoshop Images", "8BPS"sv, ""sv, "psd", 2048 * MiB}},
    .finder = find_psd_end,
    .check = psd_verdict,
    .other_exts = PSD_OTHER_EXTS,
};

}  // namespace salvik
