#include "finders/common/byte_search.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "finders/common/simd.h"

#ifdef SALVIK_X86_64
#include <immintrin.h>
#define SALVIK_WIDE_SEARCH 1
#endif

namespace salvik {

namespace {

bool _is_letter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A needle byte as a test on haystack bytes: b matches when
// (b | fold) == value. Setting bit 5 folds exactly the two cases of a
// letter onto one value; other bytes are compared as they are.
struct Probe {
  uint8_t value;
  uint8_t fold;
};

Probe _probe(char c, bool ignore_case) {
  const auto u = static_cast<uint8_t>(c);
  if (ignore_case && _is_letter(u))
    return {static_cast<uint8_t>(u | 0x20), 0x20};
  return {u, 0};
}

bool _matches(uint8_t b, Probe probe) {
  return static_cast<uint8_t>(b | probe.fold) == probe.value;
}

bool _same_at(const uint8_t* at, std::string_view needle, bool ignore_case) {
  if (!ignore_case) return std::memcmp(at, needle.data(), needle.size()) == 0;
  for (size_t i = 0; i < needle.size(); ++i)
    if (!_matches(at[i], _probe(needle[i], true))) return false;
  return true;
}

// Searches [from, last] for starts of the needle, `last` being the last
// start at which it fits.
uint64_t _find_scalar(const uint8_t* d, uint64_t from, uint64_t last,
                      std::string_view needle, bool ignore_case,
                      uint64_t none) {
  const Probe first = _probe(needle[0], ignore_case);
  for (uint64_t p = from; p <= last; ++p) {
    if (_matches(d[p], first) && _same_at(d + p, needle, ignore_case)) return p;
  }
  return none;
}

#ifdef SALVIK_WIDE_SEARCH

// Searches from `*from` in steps of 32 starts while both probe loads stay
// inside the buffer; leaves in *from where the scalar search goes on.
SALVIK_TARGET_AVX2 uint64_t _find_wide(const uint8_t* d, uint64_t size,
                                       uint64_t* from, std::string_view needle,
                                       bool ignore_case, uint64_t none) {
  const uint64_t tail = needle.size() - 1;
  const Probe first = _probe(needle.front(), ignore_case);
  const Probe last = _probe(needle.back(), ignore_case);
  const __m256i first_value = _mm256_set1_epi8(static_cast<char>(first.value));
  const __m256i first_fold = _mm256_set1_epi8(static_cast<char>(first.fold));
  const __m256i last_value = _mm256_set1_epi8(static_cast<char>(last.value));
  const __m256i last_fold = _mm256_set1_epi8(static_cast<char>(last.fold));
  uint64_t pos = *from;
  while (pos + tail + 32 <= size) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + pos));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + pos + tail));
    const __m256i hit = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_or_si256(a, first_fold), first_value),
        _mm256_cmpeq_epi8(_mm256_or_si256(b, last_fold), last_value));
    auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
    while (bits != 0) {
      const uint64_t at = pos + static_cast<uint64_t>(std::countr_zero(bits));
      if (_same_at(d + at, needle, ignore_case)) return at;
      bits &= bits - 1;
    }
    pos += 32;
  }
  *from = pos;
  return none;
}

#endif

uint64_t _find(ByteView buf, uint64_t from, std::string_view needle,
               bool ignore_case) {
  const uint64_t size = buf.size();
  if (needle.empty() || from > size || size - from < needle.size()) return size;
  const uint8_t* d = buf.data();
#ifdef SALVIK_WIDE_SEARCH
  if (cpu_has_avx2()) {
    const uint64_t hit = _find_wide(d, size, &from, needle, ignore_case, size);
    if (hit != size) return hit;
  }
#endif
  if (!ignore_case) {
    // Without wide registers memchr on the first byte is the fastest.
    std::string_view hay(reinterpret_cast<const char*>(d), size);
    const size_t at = hay.find(needle, from);
    return at == std::string_view::npos ? size : at;
  }
  return _find_scalar(d, from, size - needle.size(), needle, ignore_case, size);
}

}  // namespace

uint64_t find_bytes(ByteView buf, uint64_t from, std::string_view needle) {
  return _find(buf, from, needle, false);
}

uint64_t find_ignoring_case(ByteView buf, uint64_t from,
                            std::string_view needle) {
  return _find(buf, from, needle, true);
}

}  // namespace salvik
