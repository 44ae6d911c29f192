#include "finders/archive/sevenzip.h"
#include "finders/archive/sevenzip_layout.h"
#include "finders/common/bounded_reader.h"
#include "finders/common/crc32.h"

namespace salvik {
namespace {

using namespace sevenzip_layout;

constexpr uint64_t SEVENZIP_MAX_SIZE = SEVENZIP_KIND.row.entry.max_size;

}  // namespace

FinderResult find_7z_end(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, START_HEADER)) return FinderResult::need_more(idx);
  const uint64_t stated_crc = *le32(buf, idx + CRC_AT);
  if (crc32_of(buf, idx + NEXT_OFFSET_AT, START_HEADER - NEXT_OFFSET_AT) !=
      stated_crc)
    return FinderResult::not_a_file();
  const uint64_t offset = *le64(buf, idx + NEXT_OFFSET_AT);
  const uint64_t size = *le64(buf, idx + NEXT_SIZE_AT);
  // Compared one term at a time, so that no offset or size, however large,
  // wraps the sum round to a small length.
  constexpr uint64_t room = SEVENZIP_MAX_SIZE - START_HEADER;
  if (offset > room || size > room - offset) return FinderResult::not_a_file();
  const uint64_t length = START_HEADER + offset + size;
  if (!has_bytes(buf, idx, length)) return FinderResult::need_more(idx);
  return FinderResult::located(idx, idx + length);
}

}  // namespace salvik
