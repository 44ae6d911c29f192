#include "finders/iso_media/boxes.h"

#include <algorithm>

#include "finders/common/bounded_reader.h"

namespace salvik {

std::optional<std::vector<IsoBox>> read_iso_boxes(ByteView p, uint64_t begin,
                                                  uint64_t end, BoxRun run) {
  std::vector<IsoBox> boxes;
  uint64_t pos = begin;
  while (end - pos >= 8) {
    uint64_t size = *be32(p, pos);
    uint64_t header = 8;
    if (size == 1) {
      if (end - pos < 16) return std::nullopt;
      size = *be64(p, pos + 8);
      header = 16;
    } else if (size == 0 && run == BoxRun::top_level) {
      size = end - pos;
    }
    if (size < header || size > end - pos) return std::nullopt;
    boxes.push_back({four_bytes(p, pos + 4), pos, pos + header, pos + size});
    pos += size;
  }
  const bool zeros_close = run == BoxRun::closed_by_zeros &&
                           std::all_of(p.begin() + pos, p.begin() + end,
                                       [](uint8_t b) { return b == 0; });
  if (pos != end && !zeros_close) return std::nullopt;
  return boxes;
}

const IsoBox* find_box(const std::vector<IsoBox>& boxes,
                       std::string_view type) {
  for (const IsoBox& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

}  // namespace salvik
