// Where an ISO 9660 image ends: the volume space its primary volume
// descriptor states.
#include <array>

#include "finders/bounded_reader.h"
#include "finders/bytes.h"
#include "finders/iso.h"

namespace salvik {
namespace {

// 16 sectors before the primary volume descriptor.
constexpr uint64_t ISO_SYSTEM_AREA = ISO_KIND.header_at;
constexpr uint64_t ISO_MAX_SIZE = ISO_KIND.row.entry.max_size;
constexpr std::array<uint64_t, 6> ISO_BLOCK_SIZES = {512,  1024, 2048,
                                                     2324, 2336, 4096};

}  // namespace

FinderResult find_iso_end(ByteView buf, uint64_t idx) {
  if (idx < ISO_SYSTEM_AREA) return FinderResult::not_a_file();
  const uint64_t image_start = idx - ISO_SYSTEM_AREA;
  if (!has_bytes(buf, idx, 132)) return FinderResult::need_more(image_start);
  // Both fields are both-endian; the little-endian half is the one read.
  const uint64_t block_count = *le32(buf, idx + 80);
  const uint64_t block_size = *le16(buf, idx + 128);
  if (!is_one_of(block_size, ISO_BLOCK_SIZES))
    return FinderResult::not_a_file();
  const uint64_t total = block_count * block_size;  // < 2^45, cannot wrap
  if (total <= ISO_SYSTEM_AREA || total > ISO_MAX_SIZE)
    return FinderResult::not_a_file();
  if (!has_bytes(buf, image_start, total))
    return FinderResult::need_more(image_start);
  return FinderResult::located(image_start, image_start + total);
}

}  // namespace salvik
