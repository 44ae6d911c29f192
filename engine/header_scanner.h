// One pass over the scan buffer that finds the headers of every selected row
// at once, instead of one search per row over the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "finders/common/finder_result.h"
#include "finders/common/units.h"

namespace salvik {

/// The positions at which one row's header was found, in increasing order,
/// from which the row takes its matches one by one.
class MatchQueue {
 public:
  void push(uint64_t pos) { positions_.push_back(pos); }
  /// The first queued match at or after `from`, dropping the ones before
  /// it; `none` when no such match is queued.
  uint64_t next_at_or_after(uint64_t from, uint64_t none);
  /// The buffer has dropped its first `count` bytes.
  void shift(uint64_t count);
  bool empty() const { return head_ == positions_.size(); }

 private:
  std::vector<uint64_t> positions_;
  size_t head_ = 0;
};

class HeaderScanner {
 public:
  /// `headers[i]` is the header of row i (2 to 21 bytes); each match of it
  /// goes to `queues[i]`.
  /// The filter's buckets are chosen anew from the pairs of the latest
  /// bytes (up to 1 MiB of them) once `first_tune` bytes are scanned, then
  /// every `tune_every` bytes.
  HeaderScanner(std::vector<std::string_view> headers,
                std::vector<MatchQueue>* queues,
                uint64_t first_tune = FIRST_TUNE,
                uint64_t tune_every = TUNE_EVERY);

  static constexpr uint64_t FIRST_TUNE = 1 * MiB;
  static constexpr uint64_t TUNE_EVERY = 64 * MiB;

  /// Finds every header that lies whole in `buf` and starts in
  /// [scanned, limit), where limit is the last position at which every
  /// header fits (the buffer's end when `final`). Positions are searched
  /// once: the next call goes on from there.
  void scan(ByteView buf, bool final);

  /// The buffer has dropped its first `count` bytes.
  void shift(uint64_t count) { scanned_ -= count; }

 private:
  // Queues the rows whose header begins at `pos`, the two bytes there being
  // the prefix numbered `prefix`.
  void check(ByteView buf, uint64_t pos, uint16_t prefix);
  // The candidate at `pos` passed the filter: only a pair that is some
  // header's prefix is checked further.
  void check_pair(ByteView buf, uint64_t pos) {
    const uint16_t prefix =
        prefix_of_pair_[buf.data()[pos] | (buf.data()[pos + 1] << 8)];
    if (prefix != NO_PREFIX) check(buf, pos, prefix);
  }
  // Fills the filter tables for one bucket per prefix.
  void fill_tables(const std::vector<uint8_t>& bucket_of);
  // Chooses the buckets again from the pairs in [from, to).
  void tune(ByteView buf, uint64_t from, uint64_t to);
  void scan_range(ByteView buf, uint64_t from, uint64_t to);
  void scan_scalar(ByteView buf, uint64_t from, uint64_t to);
  uint64_t scan_wide(ByteView buf, uint64_t from, uint64_t to);
  uint64_t scan_avx2(ByteView buf, uint64_t from, uint64_t to);

  std::vector<std::string_view> headers_;
  std::vector<MatchQueue>* queues_;
  size_t longest_ = 0;
  uint64_t scanned_ = 0;
  // The distinct two-byte prefixes of the headers, and their buckets.
  std::vector<uint16_t> prefixes_;
  std::vector<uint8_t> bucket_of_;
  uint64_t tune_every_;
  uint64_t until_tune_;  // bytes left to scan before the next tune
  // For every nibble of the headers' first two bytes, the buckets (of the
  // eight the prefixes are grouped in) it may belong to.
  alignas(32) std::array<uint8_t, 32> first_lo_{}, first_hi_{};
  alignas(32) std::array<uint8_t, 32> second_lo_{}, second_hi_{};
  // Every byte pair's number in prefixes_, or NO_PREFIX; and the rows of
  // each prefix. Text is full of pairs that open some header ("<h", "{\""):
  // comparing them with their own rows only, rather than with every row of
  // their bucket, keeps that cheap.
  static constexpr uint16_t NO_PREFIX = 0xFFFF;
  std::vector<uint16_t> prefix_of_pair_;
  std::vector<std::vector<size_t>> rows_of_prefix_;
  // Each row's header of up to eight bytes as a word and the mask of its
  // bytes; a mask of 0 for a longer header.
  struct ShortHeader {
    uint64_t word = 0;
    uint64_t mask = 0;
  };
  std::vector<ShortHeader> short_headers_;
};

}  // namespace salvik
