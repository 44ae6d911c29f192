// The boxes of the ISO base media file format (MP4, QuickTime, HEIF), as
// the checks read them inside a box they have found.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "finders/finder_result.h"

namespace salvik {

struct IsoBox {
  std::string_view type;
  uint64_t body = 0;  // behind its header
  uint64_t end = 0;
};

/// The boxes that fill [begin, end) of `p` exactly, 32- or 64-bit sized;
/// nullopt when one is shorter than its header or runs past `end`. With
/// `zero_terminator`, four zero bytes may close the run, as QuickTime
/// writes them.
std::optional<std::vector<IsoBox>> read_iso_boxes(ByteView p, uint64_t begin,
                                                  uint64_t end,
                                                  bool zero_terminator = false);

/// The first box of `type` in `boxes`, or null.
const IsoBox* find_iso_box(const std::vector<IsoBox>& boxes,
                           std::string_view type);

}  // namespace salvik
