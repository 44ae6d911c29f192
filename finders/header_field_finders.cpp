// BMP, ISO 9660 and JSON: the header-field finders that read one or two
// fields or make one pass. GIF and PE, which walk a structure, have their own
// files.
#include "finders/header_field_finders.h"

#include <array>

#include "finders/bounded_reader.h"
#include "finders/row_limits.h"

namespace salvik {
namespace {

constexpr uint64_t BMP_MIN_SIZE = 54;  // file header and a BITMAPINFOHEADER
constexpr uint64_t BMP_MAX_SIZE = row_max_size("bmp");
constexpr uint64_t BMP_FILE_HEADER = 14;

// The DIB header sizes in use: BITMAPCOREHEADER (12), OS/2 2.x short (16),
// BITMAPINFOHEADER (40), its V2 and V3 extensions (52, 56), OS/2 2.x (64),
// BITMAPV4HEADER (108) and BITMAPV5HEADER (124).
constexpr std::array<uint64_t, 8> DIB_HEADER_SIZES = {12, 16, 40,  52,
                                                      56, 64, 108, 124};

constexpr uint64_t ISO_SYSTEM_AREA = 32768;  // 16 sectors before the PVD
constexpr uint64_t ISO_MAX_SIZE = row_max_size("iso");
constexpr std::array<uint64_t, 6> ISO_BLOCK_SIZES = {512,  1024, 2048,
                                                     2324, 2336, 4096};

template <size_t N>
bool is_one_of(uint64_t v, const std::array<uint64_t, N>& values) {
  for (uint64_t x : values)
    if (x == v) return true;
  return false;
}

// Bytes that may stand outside a string in a JSON object. Letters of any
// word pass (true, false and null among them); the integrity check judges
// whether the object is well-formed.
constexpr std::array<bool, 256> make_json_allowed() {
  std::array<bool, 256> allowed{};
  for (uint8_t c :
       {'\t', '\n', '\r', ' ', '+', ',', '-', '.', ':', '[', ']', '\'', '_'})
    allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  return allowed;
}
constexpr std::array<bool, 256> JSON_ALLOWED = make_json_allowed();

bool is_json_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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

FinderResult find_json_end(ByteView buf, uint64_t idx) {
  // An object's first string is a key, so a colon follows it. Without this
  // test, "{\"" in compressed data or noise ends at some later brace often
  // enough to write thousands of pieces that are no JSON.
  uint64_t key_end = idx + 2;
  for (bool escaped = false; key_end < buf.size(); ++key_end) {
    const uint8_t c = buf[key_end];
    if (escaped)
      escaped = false;
    else if (c == '\\')
      escaped = true;
    else if (c == '"')
      break;
  }
  uint64_t colon = key_end + 1;
  while (colon < buf.size() && is_json_space(buf[colon])) ++colon;
  if (colon >= buf.size()) return FinderResult::need_more(idx);
  if (buf[colon] != ':') return FinderResult::not_a_file();

  uint64_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (uint64_t pos = idx; pos < buf.size(); ++pos) {
    const uint8_t c = buf[pos];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // The match opens the object, so a brace with nothing open is no JSON.
      if (depth == 0) return FinderResult::not_a_file();
      if (--depth == 0) return FinderResult::located(idx, pos + 1);
    } else if (!JSON_ALLOWED[c]) {
      return FinderResult::not_a_file();
    }
  }
  return FinderResult::need_more(idx);
}

}  // namespace salvik
