// GIF images, in two rows by version ("GIF87a", "GIF89a"), both ended by
// walking their blocks to the trailer.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// "GIF87a" / "GIF89a": walks the block structure (screen descriptor, global
/// colour table, extensions, images with their local colour tables and data
/// sub-blocks) up to the trailer 3B, and is located just past it. Where the
/// structure breaks after its first block it is located up to the break, so
/// the piece keeps its bytes for the integrity check to judge; a break
/// before any block is not_a_file. need_more while the walk runs past the
/// buffer's end.
FinderResult find_gif_end(ByteView buf, uint64_t idx);

/// Valid when the piece opens with "GIF87a" or "GIF89a" and the block walk
/// of find_gif_end reaches the trailer 3B exactly at the piece's last byte;
/// corrupted when the walk breaks, runs past the piece's end or stops short
/// of it.
///
/// What it cannot tell: no checksum covers a GIF, and the walk reads the
/// sub-block lengths, not the LZW codes between them (at most 255 bytes
/// apart). Foreign bytes inside one sub-block's data are not seen. A block
/// that covers lengths mostly breaks the walk, but one that keeps the chain
/// in step (full 255-byte sub-blocks of another GIF, landing on this one's
/// lengths) passes.
CarveStatus gif_verdict(ByteView piece);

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
