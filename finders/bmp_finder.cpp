// Where a BMP image ends: the file size its header states.
#include <array>

#include "finders/bmp.h"
#include "finders/bounded_reader.h"
#include "finders/bytes.h"

namespace salvik {
namespace {

constexpr uint64_t BMP_MIN_SIZE = 54;  // file header and a BITMAPINFOHEADER
constexpr uint64_t BMP_MAX_SIZE = BMP_KIND.row.entry.max_size;
constexpr uint64_t BMP_FILE_HEADER = 14;

// The DIB header sizes in use: BITMAPCOREHEADER (12), OS/2 2.x short (16),
// BITMAPINFOHEADER (40), its V2 and V3 extensions (52, 56), OS/2 2.x (64),
// BITMAPV4HEADER (108) and BITMAPV5HEADER (124).
constexpr std::array<uint64_t, 8> DIB_HEADER_SIZES = {12, 16, 40,  52,
                                                      56, 64, 108, 124};

}  // namespace

FinderResult find_bmp_end(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, 6)) return FinderResult::need_more(idx);
  const uint64_t file_size = *le32(buf, idx + 2);
  if (file_size < BMP_MIN_SIZE || file_size > BMP_MAX_SIZE)
    return FinderResult::not_a_file();
  // A size in range alone lets any "BM" in noise pass; a bitmap also names
  // a DIB header it was written with and puts its pixels behind it.
  if (!has_bytes(buf, idx, BMP_FILE_HEADER + 4))
    return FinderResult::need_more(idx);
  const uint64_t pixel_offset = *le32(buf, idx + 10);
  const uint64_t dib_size = *le32(buf, idx + BMP_FILE_HEADER);
  if (!is_one_of(dib_size, DIB_HEADER_SIZES)) return FinderResult::not_a_file();
  if (pixel_offset < BMP_FILE_HEADER + dib_size || pixel_offset > file_size)
    return FinderResult::not_a_file();
  if (!has_bytes(buf, idx, file_size)) return FinderResult::need_more(idx);
  return FinderResult::located(idx, idx + file_size);
}

}  // namespace salvik
