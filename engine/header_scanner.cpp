#include "engine/header_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/bucket_assignment.h"
#include "engine/memory_budget.h"
#include "finders/common/simd.h"

#ifdef SALVIK_X86_64
#include <immintrin.h>
#define SALVIK_WIDE_SCAN 1
#endif

namespace salvik {

namespace {
// How far back the pairs that choose the buckets are taken from.
constexpr uint64_t TUNE_SAMPLE_SPAN = 1 * MiB;
}  // namespace

uint64_t MatchQueue::next_at_or_after(uint64_t from, uint64_t none) {
  while (head_ < positions_.size() && positions_[head_] < from) ++head_;
  return head_ < positions_.size() ? positions_[head_] : none;
}

void MatchQueue::shift(uint64_t count) {
  positions_.erase(positions_.begin(),
                   positions_.begin() + static_cast<ptrdiff_t>(head_));
  head_ = 0;
  for (uint64_t& p : positions_) p -= count;
}

HeaderScanner::HeaderScanner(std::vector<std::string_view> headers,
                             std::vector<MatchQueue>* queues,
                             uint64_t first_tune, uint64_t tune_every)
    : headers_(std::move(headers)),
      queues_(queues),
      tune_every_(tune_every),
      until_tune_(first_tune) {
  for (const std::string_view h : headers_) {
    longest_ = std::max(longest_, h.size());
    const auto prefix = static_cast<uint16_t>(static_cast<uint8_t>(h[0]) |
                                              static_cast<uint8_t>(h[1]) << 8);
    if (std::find(prefixes_.begin(), prefixes_.end(), prefix) ==
        prefixes_.end()) {
      prefixes_.push_back(prefix);
      bucket_of_.push_back(
          static_cast<uint8_t>((prefixes_.size() - 1) % FILTER_BUCKETS));
    }
  }
  fill_tables(bucket_of_);
  prefix_of_pair_.assign(BYTE_PAIRS, NO_PREFIX);
  rows_of_prefix_.resize(prefixes_.size());
  for (size_t i = 0; i < prefixes_.size(); ++i)
    prefix_of_pair_[prefixes_[i]] = static_cast<uint16_t>(i);
  for (size_t row = 0; row < headers_.size(); ++row) {
    const std::string_view h = headers_[row];
    const auto pair = static_cast<uint16_t>(static_cast<uint8_t>(h[0]) |
                                            static_cast<uint8_t>(h[1]) << 8);
    rows_of_prefix_[prefix_of_pair_[pair]].push_back(row);
    // The header's bytes as they lie in a word loaded from memory.
    ShortHeader word;
    if (h.size() <= 8) {
      uint8_t bytes[8] = {}, mask[8] = {};
      std::memcpy(bytes, h.data(), h.size());
      std::memset(mask, 0xFF, h.size());
      std::memcpy(&word.word, bytes, 8);
      std::memcpy(&word.mask, mask, 8);
    }
    short_headers_.push_back(word);
  }
}

void HeaderScanner::fill_tables(const std::vector<uint8_t>& bucket_of) {
  for (auto* t : {&first_lo_, &first_hi_, &second_lo_, &second_hi_}) t->fill(0);
  for (size_t row = 0; row < headers_.size(); ++row) {
    const std::string_view h = headers_[row];
    const auto a = static_cast<uint8_t>(h[0]);
    const auto b = static_cast<uint8_t>(h[1]);
    const auto prefix = static_cast<uint16_t>(a | (b << 8));
    const size_t index = static_cast<size_t>(
        std::find(prefixes_.begin(), prefixes_.end(), prefix) -
        prefixes_.begin());
    const uint8_t bucket = bucket_of[index];
    const auto bit = static_cast<uint8_t>(1u << bucket);
    // Each 16-entry table twice, once per 128-bit lane.
    for (int lane : {0, 16}) {
      first_lo_[lane + (a & 15)] |= bit;
      first_hi_[lane + (a >> 4)] |= bit;
      second_lo_[lane + (b & 15)] |= bit;
      second_hi_[lane + (b >> 4)] |= bit;
    }
  }
}

void HeaderScanner::tune(ByteView buf, uint64_t from, uint64_t to) {
  // Samples spread over the stretch: 256 pairs from every 4 KiB.
  constexpr uint64_t STEP = 4096;
  constexpr uint64_t SAMPLE = 256;
  PairCounts counts(BYTE_PAIRS, 0);
  const uint8_t* d = buf.data();
  for (uint64_t at = from; at < to; at += STEP) {
    const uint64_t end = std::min(at + SAMPLE, to);
    for (uint64_t p = at; p < end; ++p) ++counts[d[p] | (d[p + 1] << 8)];
  }
  std::vector<uint8_t> better = assign_buckets(prefixes_, bucket_of_, counts);
  if (better == bucket_of_) return;
  bucket_of_ = std::move(better);
  fill_tables(bucket_of_);
}

void HeaderScanner::scan(ByteView buf, bool final) {
  if (headers_.empty()) return;
  const uint64_t size = buf.size();
  uint64_t limit;
  if (final) {
    limit = size > 0 ? size - 1 : 0;
  } else {
    limit = size >= longest_ - 1 ? size - (longest_ - 1) : 0;
  }
  if (limit <= scanned_) return;
  // With no more prefixes than buckets each has its own: nothing to tune.
  if (prefixes_.size() > FILTER_BUCKETS && limit - scanned_ >= until_tune_) {
    // The tune reads the bytes up to its point, then the scan goes on with
    // the new buckets.
    const uint64_t at = scanned_ + until_tune_;
    scan_range(buf, scanned_, at);
    // The latest bytes only: what lies further back may be a pending
    // file's, let out of memory.
    tune(buf, at - std::min(at, TUNE_SAMPLE_SPAN), at);
    until_tune_ = tune_every_;
  }
  if (limit <= scanned_) return;
  until_tune_ -= std::min(until_tune_, limit - scanned_);
  scan_range(buf, scanned_, limit);
}

void HeaderScanner::scan_range(ByteView buf, uint64_t from, uint64_t to) {
  const uint64_t wide_to = scan_wide(buf, from, to);
  scan_scalar(buf, wide_to, to);
  scanned_ = to;
}

void HeaderScanner::check(ByteView buf, uint64_t pos, uint16_t prefix) {
  // Where eight bytes are left, a header of up to eight is compared as one
  // word: most pairs that pass are English letters ("mo", "fr") that open
  // a four-byte box type, and a call to memcmp costs more than the test.
  uint64_t word = 0;
  const bool whole_word = buf.size() - pos >= 8;
  if (whole_word) std::memcpy(&word, buf.data() + pos, 8);
  for (size_t row : rows_of_prefix_[prefix]) {
    const std::string_view h = headers_[row];
    const ShortHeader& s = short_headers_[row];
    if (whole_word && s.mask != 0) {
      if ((word & s.mask) == s.word) (*queues_)[row].push(pos);
      continue;
    }
    if (buf.size() - pos < h.size()) continue;
    // The first two bytes are the prefix's: only the rest is compared.
    if (std::memcmp(buf.data() + pos + 2, h.data() + 2, h.size() - 2) == 0)
      (*queues_)[row].push(pos);
  }
}

void HeaderScanner::scan_scalar(ByteView buf, uint64_t from, uint64_t to) {
  const uint8_t* d = buf.data();
  for (uint64_t pos = from; pos < to; ++pos) {
    check_pair(buf, pos);
  }
}

#ifdef SALVIK_WIDE_SCAN

namespace {

// The buckets that each of the 32 bytes at `v` may begin, looked up by its
// low and its high nibble.
SALVIK_TARGET_AVX2 inline __m256i nibble_lookup(__m256i v, __m256i lo_t,
                                                __m256i hi_t) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i l = _mm256_shuffle_epi8(lo_t, _mm256_and_si256(v, nibble));
  const __m256i h = _mm256_shuffle_epi8(
      hi_t, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(l, h);
}

// The 32 positions from `p` whose two bytes may begin a header. A false
// hit is weeded out by the exact check; a true one is never missed.
SALVIK_TARGET_AVX2 inline uint32_t candidates_at(const uint8_t* p,
                                                 __m256i first_lo,
                                                 __m256i first_hi,
                                                 __m256i second_lo,
                                                 __m256i second_hi) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i both =
      _mm256_and_si256(nibble_lookup(v0, first_lo, first_hi),
                       nibble_lookup(v1, second_lo, second_hi));
  const __m256i none = _mm256_cmpeq_epi8(both, _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
}

SALVIK_TARGET_AVX2 inline __m256i load_table(const std::array<uint8_t, 32>& t) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.data()));
}

}  // namespace

uint64_t HeaderScanner::scan_wide(ByteView buf, uint64_t from, uint64_t to) {
  return cpu_has_avx2() ? scan_avx2(buf, from, to) : from;
}

SALVIK_TARGET_AVX2 uint64_t HeaderScanner::scan_avx2(ByteView buf,
                                                     uint64_t from,
                                                     uint64_t to) {
  const uint8_t* d = buf.data();
  const uint64_t size = buf.size();
  const __m256i first_lo = load_table(first_lo_);
  const __m256i first_hi = load_table(first_hi_);
  const __m256i second_lo = load_table(second_lo_);
  const __m256i second_hi = load_table(second_hi_);
  uint64_t pos = from;
  // Each step reads 65 bytes from `pos`.
  while (pos + 64 <= to && pos + 65 <= size) {
    const uint64_t low =
        candidates_at(d + pos, first_lo, first_hi, second_lo, second_hi);
    const uint64_t high =
        candidates_at(d + pos + 32, first_lo, first_hi, second_lo, second_hi);
    uint64_t bits = low | (high << 32);
    while (bits != 0) {
      const uint64_t at = pos + static_cast<uint64_t>(std::countr_zero(bits));
      bits &= bits - 1;
      check_pair(buf, at);
    }
    pos += 64;
  }
  return pos;
}

#else

uint64_t HeaderScanner::scan_wide(ByteView, uint64_t from, uint64_t) {
  return from;
}

#endif

}  // namespace salvik
