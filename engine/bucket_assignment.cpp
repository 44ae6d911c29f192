/*
 * Improves an assignment of prefixes to buckets by greedy single moves. Each bucket is reduced to
 * four nibble sets, and its cost is the sum of the pair counts over every byte pair those sets
 * admit. The per-bucket costs are kept in step with the assignment, so weighing a move means
 * recomputing just the two buckets it touches.
 */
#include "engine/bucket_assignment.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace salvik {
namespace {

// The nibbles of the first and second bytes that one bucket admits, as bit
// sets.
struct Nibbles {
  uint16_t first_lo = 0, first_hi = 0, second_lo = 0, second_hi = 0;
};

// Calls `each` with every byte whose high nibble is in `hi` and whose low
// nibble is in `lo` (bit sets).
template <typename Each>
void _for_bytes(uint16_t lo, uint16_t hi, Each each) {
  // h &= h - 1 clears the lowest set bit, so each nibble is visited once: hi = 0b1010 gives high =
  // 0x10, then 0x30. If either set is empty, nothing is called.
  for (unsigned h = hi; h != 0; h &= h - 1) {
    const unsigned high = static_cast<unsigned>(std::countr_zero(h)) << 4;
    for (unsigned l = lo; l != 0; l &= l - 1)
      each(high | static_cast<unsigned>(std::countr_zero(l)));
  }
}

Nibbles _nibbles(const std::vector<uint16_t>& prefixes,
                 const std::vector<uint8_t>& assignment, int bucket,
                 size_t leave_out, size_t add) {
  Nibbles n;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    // leave_out and add picture the bucket as it would be after a move, without changing the
    // assignment; NONE matches no index.
    if (i == leave_out || (assignment[i] != bucket && i != add)) continue;
    // The first byte is the low one: 0xD8FF gives a = 0xFF and b = 0xD8, which sets bit 8 in
    // second_lo and bit 13 in second_hi.
    const unsigned a = prefixes[i] & 0xFF, b = prefixes[i] >> 8;
    n.first_lo |= static_cast<uint16_t>(1u << (a & 15));
    n.first_hi |= static_cast<uint16_t>(1u << (a >> 4));
    n.second_lo |= static_cast<uint16_t>(1u << (b & 15));
    n.second_hi |= static_cast<uint16_t>(1u << (b >> 4));
  }
  return n;
}

uint64_t _cost(const Nibbles& n, const PairCounts& counts) {
  uint64_t sum = 0;
  _for_bytes(n.first_lo, n.first_hi, [&](unsigned a) {
    _for_bytes(n.second_lo, n.second_hi,
               [&](unsigned b) { sum += counts[a | b << 8]; });
  });
  return sum;
}

constexpr size_t NONE = SIZE_MAX;

}  // namespace

uint64_t admitted_count(const std::vector<uint16_t>& prefixes,
                        const std::vector<uint8_t>& assignment,
                        const PairCounts& counts) {
  uint64_t sum = 0;
  for (int b = 0; b < FILTER_BUCKETS; ++b)
    sum += _cost(_nibbles(prefixes, assignment, b, NONE, NONE), counts);
  return sum;
}

std::vector<uint8_t> assign_buckets(const std::vector<uint16_t>& prefixes,
                                    std::vector<uint8_t> start,
                                    const PairCounts& counts) {
  std::vector<uint8_t>& at = start;
  std::array<uint64_t, FILTER_BUCKETS> cost{};
  for (int b = 0; b < FILTER_BUCKETS; ++b)
    cost[b] = _cost(_nibbles(prefixes, at, b, NONE, NONE), counts);
  // Each accepted move lowers the total, so the walk ends; the bound keeps
  // the work small on any input all the same.
  for (int pass = 0; pass < 64; ++pass) {
    bool moved = false;
    for (size_t i = 0; i < prefixes.size(); ++i) {
      const int from = at[i];
      // The same for every destination, so it is computed once per prefix.
      const uint64_t from_without =
          _cost(_nibbles(prefixes, at, from, i, NONE), counts);
      int best = from;
      uint64_t best_gain = 0, best_to_cost = 0;
      for (int to = 0; to < FILTER_BUCKETS; ++to) {
        if (to == from) continue;
        const uint64_t to_with =
            _cost(_nibbles(prefixes, at, to, NONE, i), counts);
        const uint64_t before = cost[from] + cost[to];
        const uint64_t after = from_without + to_with;
        // The comparison comes first because the unsigned difference would wrap. On equal gains
        // the lowest bucket number wins.
        if (after < before && before - after > best_gain) {
          best = to;
          best_gain = before - after;
          best_to_cost = to_with;
        }
      }
      if (best == from) continue;
      at[i] = static_cast<uint8_t>(best);
      // Later prefixes in this pass are weighed against these costs, so both must follow the move.
      cost[from] = from_without;
      cost[best] = best_to_cost;
      moved = true;
    }
    if (!moved) break;
  }
  return start;
}

}  // namespace salvik
