#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "finders/common/simd.h"
#include "finders/common/utf8.h"
#include "finders/text/script.h"

#ifdef SALVIK_SSE2
#include <emmintrin.h>
#endif

namespace salvik {
namespace {

constexpr uint64_t PY_MAX_SIZE = PY_KIND.row.entry.max_size;
constexpr uint64_t BAT_MAX_SIZE = BAT_KIND.row.entry.max_size;

// The ASCII bytes that may stand in a script.
constexpr std::array<bool, 128> make_ascii_text() {
  std::array<bool, 128> text{};
  for (int c = 0x20; c < 0x7F; ++c) text[c] = true;
  for (uint8_t c : {'\t', '\n', '\f', '\r'}) text[c] = true;
  return text;
}
constexpr std::array<bool, 128> ASCII_TEXT = make_ascii_text();

// Passes over the bytes from `pos` that are printable ASCII (20 to 7E) or
// LF, a block at a time, up to the first block that holds any other byte or
// that would reach past `end`; answers where it stopped and moves
// `line_end` past the last LF passed over. A script is mostly such runs.
#ifdef SALVIK_SSE2
uint64_t pass_plain_text(const uint8_t* d, uint64_t pos, uint64_t end,
                         uint64_t& line_end) {
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i lf = _mm_set1_epi8('\n');
  while (pos + 16 <= end) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + pos));
    // Signed: bytes from 80 up are negative and fail the first test.
    const __m128i printable = _mm_andnot_si128(_mm_cmpeq_epi8(v, del),
                                               _mm_cmpgt_epi8(v, below_space));
    const __m128i line_feed = _mm_cmpeq_epi8(v, lf);
    if (_mm_movemask_epi8(_mm_or_si128(printable, line_feed)) != 0xFFFF) break;
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(line_feed));
    if (lfs != 0) line_end = pos + 32 - std::countl_zero(lfs);
    pos += 16;
  }
  return pos;
}
#else
uint64_t pass_plain_text(const uint8_t* d, uint64_t pos, uint64_t end,
                         uint64_t&) {
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t HIGHS = 0x8080808080808080;
  while (pos + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, d + pos, sizeof w);
    const uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
    const uint64_t x = w ^ (ONES * 0x7F);
    const uint64_t del = (x - ONES) & ~x & HIGHS;
    if (((w & HIGHS) | below_space | del) != 0) break;  // LFs go one by one
    pos += 8;
  }
  return pos;
}
#endif

}  // namespace

FinderResult find_script_end(ByteView buf, uint64_t idx, uint64_t max_size) {
  const uint64_t limit = idx + max_size;
  const uint64_t wide_end = std::min<uint64_t>(limit, buf.size());
  uint64_t pos = idx;
  uint64_t line_end = idx;  // just past the last LF; idx while there is none
  bool at_nul = false;
  // Blocks of plain text at once; the bytes of a block that is not go one
  // by one, up to where the next block starts.
  uint64_t one_by_one_to = idx;
  while (pos < limit) {
    if (pos >= one_by_one_to) {
      pos = pass_plain_text(buf.data(), pos, wide_end, line_end);
      one_by_one_to = pos + 16;
      if (pos >= limit) break;
    }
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
    const Utf8Sequence s = utf8_sequence(buf, pos, length);
    // A sequence that max_size cuts is cut back with its line anyway, so
    // the bytes past the limit are never waited for.
    if (s == Utf8Sequence::cut && buf.size() < limit)
      return FinderResult::need_more(idx);
    if (s != Utf8Sequence::valid || pos + length > limit) break;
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
