#include "finders/common/crc32.h"

#include <libdeflate.h>

namespace salvik {

// libdeflate's CRC-32 is zlib's (reflected, polynomial EDB88320) computed
// with carry-less multiplication where the processor has it: several
// times the speed of Debian's zlib, which has no such path.
uint32_t crc32_of(ByteView buf, uint64_t pos, uint64_t len) {
  return crc32_more(0, buf.data() + pos, static_cast<size_t>(len));
}

uint32_t crc32_more(uint32_t crc, const uint8_t* p, size_t len) {
  return libdeflate_crc32(crc, p, len);
}

}  // namespace salvik
