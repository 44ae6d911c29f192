// GIF: the end of a file found by walking its block structure.
//
// The first 3B behind the screen descriptor is no end mark: 59 is a common
// colour value and LZW data holds it as often as any byte, so it mostly lies
// inside the global colour table or the first image. Only the block
// structure tells a 3B in the trailer's place from one inside a block.
#include <cstdint>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/gif/gif.h"

namespace salvik {
namespace {

constexpr uint64_t HEADER_AND_SCREEN = 13;  // "GIF8?a" and the 7-byte LSD
constexpr uint64_t IMAGE_DESCRIPTOR = 10;   // 2C, position, size, flags
constexpr uint8_t EXTENSION = 0x21;
constexpr uint8_t IMAGE = 0x2C;
constexpr uint8_t TRAILER = 0x3B;

// Bytes of the colour table announced by a screen or image descriptor's
// packed field: present when bit 7 is set, 2^(n+1) RGB triples.
uint64_t colour_table_size(uint8_t packed) {
  if ((packed & 0x80) == 0) return 0;
  return 3ull << ((packed & 0x07) + 1);
}

// Steps `pos` over a run of data sub-blocks and its zero-length terminator.
// False when the run goes past the buffer's end.
bool skip_sub_blocks(ByteView buf, uint64_t& pos) {
  for (;;) {
    if (!has_bytes(buf, pos, 1)) return false;
    const uint8_t len = buf[pos];
    pos += 1 + len;
    if (len == 0) return true;
  }
}

// How the block walk stopped: just past the trailer, at a byte that
// introduces no block (`broken`; `first` when that is the first block's
// place), or at the buffer's end.
enum class Walk { trailer, broken, short_buffer };

struct WalkStop {
  Walk how;
  uint64_t end = 0;    // one past the trailer, or where the structure broke
  bool first = false;  // broken before any block
};

WalkStop walk_blocks(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, HEADER_AND_SCREEN)) return {Walk::short_buffer};
  const uint64_t first_block =
      idx + HEADER_AND_SCREEN + colour_table_size(buf[idx + 10]);
  uint64_t pos = first_block;
  for (;;) {
    if (!has_bytes(buf, pos, 1)) return {Walk::short_buffer};
    switch (buf[pos]) {
      case TRAILER:
        return {Walk::trailer, pos + 1};
      case EXTENSION:
        pos += 2;  // introducer and label
        if (!skip_sub_blocks(buf, pos)) return {Walk::short_buffer};
        break;
      case IMAGE: {
        if (!has_bytes(buf, pos, IMAGE_DESCRIPTOR)) return {Walk::short_buffer};
        const uint8_t packed = buf[pos + 9];
        pos += IMAGE_DESCRIPTOR + colour_table_size(packed);
        pos += 1;  // LZW minimum code size
        if (!skip_sub_blocks(buf, pos)) return {Walk::short_buffer};
        break;
      }
      default:
        return {Walk::broken, pos, pos == first_block};
    }
  }
}

}  // namespace

FinderResult find_gif_end(ByteView buf, uint64_t idx) {
  const WalkStop stop = walk_blocks(buf, idx);
  switch (stop.how) {
    case Walk::trailer:
      return FinderResult::located(idx, stop.end);
    case Walk::short_buffer:
      return FinderResult::need_more(idx);
    case Walk::broken:
      break;
  }
  // Broken before any block: no image or extension at all, as where a
  // program holds "GIF89a" among its strings.
  if (stop.first) return FinderResult::not_a_file();
  // The structure breaks before a trailer. The piece keeps the blocks walked
  // so far, and the integrity check, whose walk stops at the same break,
  // judges it.
  return FinderResult::located(idx, stop.end);
}

CarveStatus gif_verdict(ByteView piece) {
  const bool signed_gif = starts_with(piece, GIF87_KIND.row.entry.header) ||
                          starts_with(piece, GIF89_KIND.row.entry.header);
  if (!signed_gif) return CarveStatus::corrupted;
  const WalkStop stop = walk_blocks(piece, 0);
  const bool whole = stop.how == Walk::trailer && stop.end == piece.size() &&
                     gif_decodes_whole(piece);
  return whole ? CarveStatus::valid : CarveStatus::corrupted;
}

}  // namespace salvik
