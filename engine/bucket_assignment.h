// Which header prefixes share a bucket of the header scan's filter.
//
// The filter tests the two bytes at each position by their nibbles: a
// bucket admits every pair whose four nibbles each occur at that place in
// some prefix of the bucket, so two prefixes in one bucket also admit the
// pairs that mix their nibbles. Each admitted pair that is no prefix costs
// the scan a check. Which mixed pairs are common depends on the data (text,
// machine code, noise), so the buckets are chosen from pair counts taken
// from the data being scanned.
#pragma once

#include <cstdint>
#include <vector>

namespace salvik {

inline constexpr int FILTER_BUCKETS = 8;

/// How often each two-byte pair (first byte | second byte << 8) was seen.
using PairCounts = std::vector<uint32_t>;  // 65536 entries

/// Improves `start` (bucket per prefix, each below FILTER_BUCKETS) by moving
/// one prefix at a time to the bucket that most lowers the count of
/// admitted pairs, until no move lowers it. Pure; the same inputs give the
/// same answer.
std::vector<uint8_t> assign_buckets(const std::vector<uint16_t>& prefixes,
                                    std::vector<uint8_t> start,
                                    const PairCounts& counts);

/// The count of pairs that the buckets of `assignment` admit, a pair
/// admitted by two buckets counted twice.
uint64_t admitted_count(const std::vector<uint16_t>& prefixes,
                        const std::vector<uint8_t>& assignment,
                        const PairCounts& counts);

}  // namespace salvik
