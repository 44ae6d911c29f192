// GIF images, in two rows by version ("GIF87a", "GIF89a"), both ended by
// walking their blocks to the trailer.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// "GIF87a" / "GIF89a": walks the block structure (screen descriptor, global
/// colour table, extensions, images with their local colour tables and data
/// sub-blocks) up to the trailer 3B, and is located just past it. Where the
/// structure breaks after its first block it is located up to the break, so
/// the piece keeps its bytes for the integrity check to judge; a break
/// before any block is not_a_file. need_more while the walk runs past the
/// buffer's end.
FinderResult find_gif_end(ByteView buf, uint64_t idx);

/// Valid when the piece opens with "GIF87a" or "GIF89a", the block walk
/// of find_gif_end reaches the trailer 3B exactly at the piece's last byte,
/// and giflib decodes every image's LZW data to its last row with the
/// trailer read as the piece's last byte (gif_decodes_whole); corrupted
/// otherwise.
///
/// What it cannot tell: no checksum covers a GIF. Foreign bytes that
/// decode as LZW codes to the right number of pixels (another GIF's data
/// of the same size put in place) pass.
CarveStatus gif_verdict(ByteView piece);

/// Whether giflib reads the piece as one GIF to its trailer, decoding every
/// image row by row, and the trailer is the piece's last byte.
bool gif_decodes_whole(ByteView piece);

inline constexpr Kind GIF87_KIND = {
    .row = {"gif", {"GIF Images", "GIF87a"sv, ""sv, "gif", 10 * MiB}},
    .finder = find_gif_end,
    .check = gif_verdict,
};

inline constexpr Kind GIF89_KIND = {
    .row = {"gif89", {"GIF89 Images", "GIF89a"sv, ""sv, "gif", 10 * MiB}},
    .finder = find_gif_end,
    .check = gif_verdict,
};

}  // namespace salvik
