#include "finders/common/utf8.h"

namespace salvik {

Utf8Sequence utf8_sequence(ByteView buf, uint64_t pos, uint64_t& length) {
  const uint8_t lead = buf[pos];
  // The second byte's range excludes overlong forms (E0, F0), surrogates
  // (ED) and code points above U+10FFFF (F4).
  uint8_t lo = 0x80, hi = 0xBF;
  uint64_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return Utf8Sequence::invalid;  // a continuation byte, C0, C1 or F5 to FF
  }
  length = n;
  for (uint64_t i = 1; i < n; ++i) {
    if (pos + i >= buf.size()) return Utf8Sequence::cut;
    const uint8_t b = buf[pos + i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF))
      return Utf8Sequence::invalid;
  }
  return Utf8Sequence::valid;
}

bool is_strict_utf8(ByteView data) {
  uint64_t i = 0;
  while (i < data.size()) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    uint64_t length = 0;
    if (utf8_sequence(data, i, length) != Utf8Sequence::valid) return false;
    i += length;
  }
  return true;
}

}  // namespace salvik
