#include "finders/script_finder.h"

#include <array>

#include "finders/row_limits.h"

namespace salvik {
namespace {

constexpr uint64_t PY_MAX_SIZE = row_max_size("py");
constexpr uint64_t BAT_MAX_SIZE = row_max_size("bat");

// The ASCII bytes that may stand in a script.
constexpr std::array<bool, 128> make_ascii_text() {
  std::array<bool, 128> text{};
  for (int c = 0x20; c < 0x7F; ++c) text[c] = true;
  for (uint8_t c : {'\t', '\n', '\f', '\r'}) text[c] = true;
  return text;
}
constexpr std::array<bool, 128> ASCII_TEXT = make_ascii_text();

enum class Sequence { valid, invalid, cut };

// One UTF-8 sequence from its lead byte at `pos` (80 or above), after the
// table of well-formed sequences in the Unicode standard (chapter 3): the
// second byte's range excludes overlong forms (E0, F0), surrogates (ED)
// and code points above U+10FFFF (F4). `cut` when the buffer ends inside
// it. A library validator would not tell a sequence cut by the buffer's
// end from a broken one, which is why this is written out.
Sequence utf8_sequence(ByteView buf, uint64_t pos, uint64_t& length) {
  const uint8_t lead = buf[pos];
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return Sequence::invalid;  // a continuation byte, C0, C1 or F5 to FF
  }
  for (uint64_t i = 1; i < length; ++i) {
    if (pos + i >= buf.size()) return Sequence::cut;
    const uint8_t b = buf[pos + i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF))
      return Sequence::invalid;
  }
  return Sequence::valid;
}

}  // namespace

FinderResult find_script_end(ByteView buf, uint64_t idx, uint64_t max_size) {
  const uint64_t limit = idx + max_size;
  uint64_t pos = idx;
  uint64_t line_end = idx;  // just past the last LF; idx while there is none
  bool at_nul = false;
  while (pos < limit) {
    if (pos >= buf.size()) return FinderResult::need_more(idx);
    const uint8_t c = buf[pos];
    if (c < 0x80) {
      if (!ASCII_TEXT[c]) {
        at_nul = c == 0;
        break;
      }
      ++pos;
      if (c == '\n') line_end = pos;
      continue;
    }
    uint64_t length = 0;
    const Sequence s = utf8_sequence(buf, pos, length);
    // A sequence that max_size cuts is cut back with its line anyway, so
    // the bytes past the limit are never waited for.
    if (s == Sequence::cut && buf.size() < limit)
      return FinderResult::need_more(idx);
    if (s != Sequence::valid || pos + length > limit) break;
    pos += length;
  }
  // A script's first line is at most its shebang or "@echo off"; text that
  // runs into a stop before its first line break is a stray string, as in a
  // program's data, not a script.
  if (line_end == idx) return FinderResult::not_a_file();
  return FinderResult::located(idx, at_nul ? pos : line_end);
}

FinderResult find_py_end(ByteView buf, uint64_t idx) {
  return find_script_end(buf, idx, PY_MAX_SIZE);
}

FinderResult find_bat_end(ByteView buf, uint64_t idx) {
  return find_script_end(buf, idx, BAT_MAX_SIZE);
}

}  // namespace salvik
