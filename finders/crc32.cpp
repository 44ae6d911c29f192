#include "finders/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace salvik {

// zlib's CRC-32 is the reflected one of 7z and RAR too (polynomial
// EDB88320), and computes it several bytes a step.
uint32_t crc32_of(ByteView buf, uint64_t pos, uint64_t len) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint8_t* p = buf.data() + pos;
  while (len > 0) {
    const uInt step = static_cast<uInt>(std::min<uint64_t>(len, 1u << 30));
    crc = crc32(crc, p, step);
    p += step;
    len -= step;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace salvik
