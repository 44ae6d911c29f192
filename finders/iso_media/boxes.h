// The boxes of the ISO base media file format (MP4, QuickTime, HEIF), as
// the checks read them inside a box they have found.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik {

/// The four bytes at `pos` of `buf` as text: a box's type, a brand. The
/// caller has checked that they lie inside `buf`.
inline std::string_view four_bytes(ByteView buf, uint64_t pos) {
  return {reinterpret_cast<const char*>(buf.data() + pos), 4};
}

struct IsoBox {
  std::string_view type;
  uint64_t start = 0;  // its size field
  uint64_t body = 0;   // behind its header
  uint64_t end = 0;
};

/// How a run of boxes must fill its span.
enum class BoxRun {
  exact,            // the boxes fill it exactly
  closed_by_zeros,  // or fewer than 8 zero bytes close it, as QuickTime's
                    // 4-byte terminator inside a box does
  top_level,        // exactly, and a size of 0 runs the last box to the end
};

/// The boxes of [begin, end) of `p`, 32- or 64-bit sized; nullopt when one
/// is shorter than its header or runs past `end`, or they leave bytes over
/// that `run` does not allow.
std::optional<std::vector<IsoBox>> read_iso_boxes(ByteView p, uint64_t begin,
                                                  uint64_t end, BoxRun run);

/// The first box of `type` in `boxes`, or null.
const IsoBox* find_box(const std::vector<IsoBox>& boxes, std::string_view type);

}  // namespace salvik
