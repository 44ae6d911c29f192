#include "finders/crc32.h"

#include <array>

namespace salvik {
namespace {

// The reflected CRC-32 of zlib, 7z and RAR (polynomial EDB88320). zlib's
// crc32 computes the same; it is written out here because salvik_finders
// links no library, so that every program and test that carves builds
// without one.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

}  // namespace

uint32_t crc32_of(ByteView buf, uint64_t pos, uint64_t len) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint64_t i = pos; i < pos + len; ++i)
    c = CRC_TABLE[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace salvik
