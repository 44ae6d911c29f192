#include "bench/filler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace salvik::bench {
namespace {

constexpr uint64_t REGION = 65536;

std::vector<uint8_t> filler(FillerMode mode, uint64_t seed, uint64_t offset,
                            size_t n) {
  std::vector<uint8_t> out(n, 0xA5);
  fill(mode, seed, offset, out);
  return out;
}

class FillerModes : public testing::TestWithParam<FillerMode> {};

TEST_P(FillerModes, AnySplitOfARangeGivesTheSameBytes) {
  // Starts off a word and off a region, and ends in the third region: the
  // image writer fills gaps in blocks that fall anywhere.
  const uint64_t offset = 3 * REGION - 4093;
  const size_t n = 2 * REGION + 9001;
  std::vector<uint8_t> whole = filler(GetParam(), 42, offset, n);

  std::vector<uint8_t> pieces;
  uint64_t pos = offset;
  for (size_t len : {size_t{1}, size_t{7}, size_t{4085}, size_t{3},
                     size_t{REGION}, size_t{13}}) {
    std::vector<uint8_t> part = filler(GetParam(), 42, pos, len);
    pieces.insert(pieces.end(), part.begin(), part.end());
    pos += len;
  }
  std::vector<uint8_t> rest = filler(GetParam(), 42, pos, offset + n - pos);
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces, whole);
}

INSTANTIATE_TEST_SUITE_P(All, FillerModes,
                         testing::Values(FillerMode::noise, FillerMode::zeros,
                                         FillerMode::mixed),
                         [](const auto& info) {
                           return std::string(filler_mode_name(info.param));
                         });

TEST(Filler, NoiseSpreadsOverAllByteValuesAndFollowsTheSeed) {
  std::vector<uint8_t> a = filler(FillerMode::noise, 1, 0, 1 << 20);
  std::array<size_t, 256> counts{};
  for (uint8_t b : a) ++counts[b];
  // 4096 expected per value; a broken mix leaves values out or piles them.
  for (size_t c : counts) {
    EXPECT_GT(c, 3500u);
    EXPECT_LT(c, 4700u);
  }
  EXPECT_NE(a, filler(FillerMode::noise, 2, 0, 1 << 20));
  EXPECT_EQ(a, filler(FillerMode::noise, 1, 0, 1 << 20));
}

TEST(Filler, ZerosAreAllZero) {
  std::vector<uint8_t> z = filler(FillerMode::zeros, 7, 12345, 100000);
  EXPECT_TRUE(
      std::all_of(z.begin(), z.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Filler, MixedHoldsWholeRegionsOfNoiseZerosAndText) {
  const size_t regions = 64;
  std::vector<uint8_t> m = filler(FillerMode::mixed, 3, 0, regions * REGION);
  size_t zero = 0, text = 0, noise = 0;
  for (size_t r = 0; r < regions; ++r) {
    auto begin = m.begin() + static_cast<long>(r * REGION);
    auto end = begin + static_cast<long>(REGION);
    if (std::all_of(begin, end, [](uint8_t b) { return b == 0; })) {
      ++zero;
    } else if (std::all_of(begin, end, [](uint8_t b) {
                 return b == '\n' || std::isprint(b);
               })) {
      ++text;
    } else {
      ++noise;
    }
  }
  EXPECT_GT(zero, regions / 8);
  EXPECT_GT(text, regions / 8);
  EXPECT_GT(noise, regions / 4);
}

TEST(Filler, ModeNamesReadBack) {
  for (FillerMode mode :
       {FillerMode::noise, FillerMode::zeros, FillerMode::mixed}) {
    EXPECT_EQ(parse_filler_mode(filler_mode_name(mode)), mode);
  }
  EXPECT_EQ(parse_filler_mode("Noise"), std::nullopt);
  EXPECT_EQ(parse_filler_mode(""), std::nullopt);
}

}  // namespace
}  // namespace salvik::bench
