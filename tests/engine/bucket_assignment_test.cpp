// The choice of filter buckets: fewer admitted pairs than the start, each
// bucket in range, and prefixes whose mixed pairs are common kept apart.
#include "engine/bucket_assignment.h"

#include <gtest/gtest.h>

#include <random>

namespace salvik {
namespace {

uint16_t pair(uint8_t a, uint8_t b) { return static_cast<uint16_t>(a | b << 8); }

std::vector<uint8_t> round_robin(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % FILTER_BUCKETS);
  return b;
}

TEST(AssignBuckets, NeverAdmitsMoreThanItsStartAndStaysInRange) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint16_t> prefixes;
    for (size_t i = 0; i < 9 + rng() % 10; ++i)
      prefixes.push_back(static_cast<uint16_t>(rng()));
    PairCounts counts(65536);
    for (uint32_t& c : counts) c = rng() % 4 == 0 ? rng() % 1000 : 0;
    const std::vector<uint8_t> start = round_robin(prefixes.size());
    const std::vector<uint8_t> chosen = assign_buckets(prefixes, start, counts);
    ASSERT_EQ(chosen.size(), prefixes.size());
    for (uint8_t b : chosen) EXPECT_LT(b, FILTER_BUCKETS);
    EXPECT_LE(admitted_count(prefixes, chosen, counts),
              admitted_count(prefixes, start, counts));
    EXPECT_EQ(assign_buckets(prefixes, start, counts), chosen);
  }
}

// "<h" and "ID" in one bucket admit "<D" and "Ih"; with "Ih" the commonest
// pair of the data they must part, though each other bucket is taken.
TEST(AssignBuckets, PartsPrefixesWhoseMixedPairIsCommon) {
  const std::vector<uint16_t> prefixes = {
      pair('<', 'h'), pair(0xFF, 0xD8), pair('P', 'K'), pair('B', 'M'),
      pair('%', 'P'), pair('7', 'z'),   pair('R', 'a'), pair('#', '!'),
      pair('I', 'D')};
  PairCounts counts(65536, 1);
  counts[pair('I', 'h')] = 100000;
  const std::vector<uint8_t> start = round_robin(prefixes.size());
  ASSERT_EQ(start[0], start[8]);
  const std::vector<uint8_t> chosen = assign_buckets(prefixes, start, counts);
  EXPECT_NE(chosen[0], chosen[8]);
  EXPECT_LT(admitted_count(prefixes, chosen, counts), 100000u);
}

}  // namespace
}  // namespace salvik
