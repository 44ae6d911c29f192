// Where an ISO 9660 image ends: the volume space its primary volume
// descriptor states; and the check of a carved image, which reads its volume
// descriptor set.
#include <array>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/disc_image/iso9660.h"

namespace salvik {
namespace {

// 16 sectors before the primary volume descriptor.
constexpr uint64_t ISO_SYSTEM_AREA = ISO_KIND.header_at;
constexpr uint64_t ISO_MAX_SIZE = ISO_KIND.row.entry.max_size;
constexpr std::array<uint64_t, 6> ISO_BLOCK_SIZES = {512,  1024, 2048,
                                                     2324, 2336, 4096};
// Volume descriptors fill 2048-byte sectors from sector 16 on, whatever the
// logical block size: a type byte, "CD001", a version.
constexpr uint64_t DESCRIPTOR_SIZE = 2048;
constexpr std::string_view STANDARD_ID = "CD001";
constexpr uint8_t PRIMARY = 1;
constexpr uint8_t SET_TERMINATOR = 255;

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

CarveStatus iso_verdict(ByteView piece) {
  constexpr auto CORRUPTED = CarveStatus::corrupted;
  const uint64_t pvd = ISO_SYSTEM_AREA;
  if (!has_bytes(piece, pvd, DESCRIPTOR_SIZE) || piece[pvd] != PRIMARY ||
      !holds_at(piece, pvd + 1, STANDARD_ID))
    return CORRUPTED;
  const uint64_t block_count = *le32(piece, pvd + 80);
  const uint64_t block_size = *le16(piece, pvd + 128);
  if (block_count * block_size != piece.size()) return CORRUPTED;
  // The set runs from the primary descriptor on to its terminator, every
  // sector a descriptor; a cut or a foreign block there breaks it.
  for (uint64_t at = pvd + DESCRIPTOR_SIZE;
       has_bytes(piece, at, DESCRIPTOR_SIZE); at += DESCRIPTOR_SIZE) {
    if (!holds_at(piece, at + 1, STANDARD_ID)) return CORRUPTED;
    if (piece[at] == SET_TERMINATOR) return CarveStatus::valid;
  }
  return CORRUPTED;
}

}  // namespace salvik
