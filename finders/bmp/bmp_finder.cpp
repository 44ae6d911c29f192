// Where a BMP image ends: the file size its header states; and the check of
// a carved one, which holds its header's fields to its length.
#include <array>
#include <optional>

#include "finders/bmp/bmp.h"
#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"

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
constexpr uint64_t CORE_HEADER = 12;
constexpr uint64_t OS2_SHORT_HEADER = 16;
constexpr uint64_t OS2_HEADER = 64;

constexpr std::array<uint64_t, 8> BITS_PER_PIXEL = {1, 2, 4, 8, 16, 24, 32, 64};
// Compression values whose pixels lie in plain rows: BI_RGB, and the
// Windows headers' BI_BITFIELDS (3) and BI_ALPHABITFIELDS (6). In the OS/2
// 64-byte header 3 and 4 are Huffman and RLE24 instead.
constexpr uint64_t BI_RGB = 0;
constexpr std::array<uint64_t, 3> PLAIN_ROWS = {0, 3, 6};

// The fields that say how much pixel data there is.
struct PixelLayout {
  uint64_t width = 0;
  uint64_t height = 0;  // rows, whichever way they run
  uint64_t planes = 0;
  uint64_t bits = 0;
  uint64_t compression = BI_RGB;
  uint64_t image_size = 0;  // biSizeImage; 0 where the header has none
};

// Reads the layout from a DIB header of `dib_size` bytes at 14, which the
// caller has checked lies inside `piece`.
PixelLayout read_layout(ByteView piece, uint64_t dib_size) {
  const uint64_t at = BMP_FILE_HEADER;
  PixelLayout l;
  if (dib_size == CORE_HEADER) {  // 16-bit width and height
    l.width = *le16(piece, at + 4);
    l.height = *le16(piece, at + 6);
    l.planes = *le16(piece, at + 8);
    l.bits = *le16(piece, at + 10);
    return l;
  }
  l.width = *le32(piece, at + 4);
  // A negative height is a top-down bitmap of that many rows.
  const auto height = static_cast<int32_t>(*le32(piece, at + 8));
  l.height = static_cast<uint64_t>(height < 0 ? -int64_t{height} : height);
  l.planes = *le16(piece, at + 12);
  l.bits = *le16(piece, at + 14);
  if (dib_size == OS2_SHORT_HEADER) return l;
  l.compression = *le32(piece, at + 16);
  l.image_size = *le32(piece, at + 20);
  return l;
}

bool has_plain_rows(uint64_t dib_size, uint64_t compression) {
  if (dib_size == OS2_HEADER) return compression == BI_RGB;
  return is_one_of(compression, PLAIN_ROWS);
}

// The bytes of pixel data the layout states; nullopt when it states none
// or more than `most`.
std::optional<uint64_t> pixel_bytes(const PixelLayout& l, uint64_t dib_size,
                                    uint64_t most) {
  if (!has_plain_rows(dib_size, l.compression)) {
    // Compressed pixels: only the image-size field says how many bytes.
    if (l.image_size == 0 || l.image_size > most) return std::nullopt;
    return l.image_size;
  }
  if (l.width == 0 || l.width > INT32_MAX || l.height == 0 ||
      !is_one_of(l.bits, BITS_PER_PIXEL))
    return std::nullopt;
  const uint64_t row = (l.width * l.bits + 31) / 32 * 4;  // < 2^38
  if (l.height > most / row) return std::nullopt;
  return row * l.height;
}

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

CarveStatus bmp_verdict(ByteView piece) {
  constexpr auto CORRUPTED = CarveStatus::corrupted;
  if (!starts_with(piece, BMP_KIND.row.entry.header) ||
      !has_bytes(piece, 0, BMP_FILE_HEADER + 4))
    return CORRUPTED;
  // The finder ends a piece at this size, so in a scan the two agree; the
  // test still tells a piece judged alone that was cut or padded.
  if (*le32(piece, 2) != piece.size()) return CORRUPTED;
  const uint64_t dib_size = *le32(piece, BMP_FILE_HEADER);
  if (!is_one_of(dib_size, DIB_HEADER_SIZES) ||
      !has_bytes(piece, 0, BMP_FILE_HEADER + dib_size))
    return CORRUPTED;
  const uint64_t pixel_offset = *le32(piece, 10);
  if (pixel_offset < BMP_FILE_HEADER + dib_size || pixel_offset > piece.size())
    return CORRUPTED;
  const PixelLayout layout = read_layout(piece, dib_size);
  if (layout.planes != 1) return CORRUPTED;
  const auto pixels =
      pixel_bytes(layout, dib_size, piece.size() - pixel_offset);
  return pixels ? CarveStatus::valid : CORRUPTED;
}

}  // namespace salvik
