#include "bench/image_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace salvik::bench {
namespace {

// Sizes like those of the benchmark corpus: a few hundred bytes to a few MiB,
// most of them well under the 1 MiB read size.
const std::vector<uint64_t> CORPUS_SIZES = {
    283,    604,    1249,   4145,    9806,    14848,   20378,  38327,
    44206,  48559,  62011,  64664,   108492,  129213,  196049, 280064,
    493568, 681726, 902808, 1112658, 2359434, 3969503, 700,    5000,
    12420,  31000,  77777,  150001,  333333,  999999};

bool straddles_mib(const Placement& p) {
  return p.offset() / MIB != (p.end() - 1) / MIB;
}

struct LayoutCase {
  const char* name;
  LayoutOptions options;
};

const LayoutCase LAYOUT_CASES[] = {
    {"unsized, whole copies only", {.seed = 1}},
    {"unsized, with partial copies",
     {.seed = 2, .truncated_copies = 5, .fragmented_copies = 5}},
    {"sized 64 MiB", {.seed = 3, .image_size = 64 * MIB}},
    {"sized 256 MiB, with partial copies",
     {.seed = 4,
      .image_size = 256 * MIB,
      .truncated_copies = 40,
      .fragmented_copies = 40}},
};

TEST(ImageLayout, PlacesEveryFileOnceWholeAndCopiesApartInsideTheImage) {
  for (const LayoutCase& c : LAYOUT_CASES) {
    SCOPED_TRACE(c.name);
    Layout layout = plan_layout(CORPUS_SIZES, c.options);
    if (c.options.image_size != 0) {
      EXPECT_EQ(layout.image_size, c.options.image_size);
    }

    std::vector<int> whole(CORPUS_SIZES.size(), 0);
    size_t truncated = 0, fragmented = 0, unaligned = 0;
    uint64_t previous_end = 0;
    for (const Placement& p : layout.placements) {
      const uint64_t size = CORPUS_SIZES.at(p.input);
      // Filler before every placement, none overlapping, all inside.
      EXPECT_GT(p.offset(), previous_end);
      EXPECT_LE(p.end(), layout.image_size);
      previous_end = p.end();
      unaligned += p.offset() % SECTOR != 0;

      uint64_t source = 0;
      for (const Extent& e : p.extents) {
        EXPECT_EQ(e.source_offset, source) << "runs keep the source order";
        EXPECT_GT(e.length, 0u);
        source += e.length;
      }
      switch (p.copy) {
        case CopyKind::whole:
          ++whole[p.input];
          EXPECT_EQ(p.extents.size(), 1u);
          EXPECT_EQ(p.length(), size);
          break;
        case CopyKind::truncated:
          ++truncated;
          EXPECT_EQ(p.extents.size(), 1u);
          EXPECT_LT(p.length(), size);
          EXPECT_GE(p.length(), size / 4);
          break;
        case CopyKind::fragmented:
          ++fragmented;
          EXPECT_GE(p.extents.size(), 2u);
          EXPECT_EQ(p.length(), size);
          for (size_t i = 0; i + 1 < p.extents.size(); ++i) {
            EXPECT_EQ(p.extents[i].length % SECTOR, 0u);
            uint64_t gap = p.extents[i + 1].offset - p.extents[i].end();
            EXPECT_GT(gap, 0u);
            EXPECT_EQ(gap % SECTOR, 0u);
          }
          break;
      }
    }
    EXPECT_EQ(std::count(whole.begin(), whole.end(), 1),
              static_cast<long>(CORPUS_SIZES.size()));
    EXPECT_EQ(truncated, c.options.truncated_copies);
    EXPECT_EQ(fragmented, c.options.fragmented_copies);
    // Positions come from byte-sized gaps: a sector-aligned one is chance.
    EXPECT_GT(unaligned, layout.placements.size() * 9 / 10);
  }
}

TEST(ImageLayout, AtLeastAThirdOfTheFilesStraddleAReadBoundary) {
  for (const LayoutCase& c : LAYOUT_CASES) {
    SCOPED_TRACE(c.name);
    Layout layout = plan_layout(CORPUS_SIZES, c.options);
    size_t crossing = std::count_if(layout.placements.begin(),
                                    layout.placements.end(), straddles_mib);
    EXPECT_GE(crossing * 3, layout.placements.size());
  }
}

TEST(ImageLayout, SpreadsTheFilesOverASizedImage) {
  LayoutOptions options{.seed = 9, .image_size = 256 * MIB};
  Layout layout = plan_layout(CORPUS_SIZES, options);
  // Files bunched at the front would leave the carver nothing to read but
  // filler for most of the run.
  EXPECT_GT(layout.placements.back().end(), options.image_size * 3 / 4);
  EXPECT_LT(layout.placements.front().offset(), options.image_size / 4);
}

TEST(ImageLayout, SameSeedGivesTheSamePlanAndAnotherSeedAnother) {
  auto offsets = [](uint64_t seed) {
    LayoutOptions options{
        .seed = seed, .truncated_copies = 3, .fragmented_copies = 3};
    std::vector<uint64_t> out;
    for (const Placement& p : plan_layout(CORPUS_SIZES, options).placements) {
      for (const Extent& e : p.extents) out.push_back(e.offset);
    }
    return out;
  };
  EXPECT_EQ(offsets(5), offsets(5));
  EXPECT_NE(offsets(5), offsets(6));
}

TEST(ImageLayout, FillsAnImageThatHoldsExactlyOneFillerByteBeforeEachFile) {
  const std::vector<uint64_t> sizes = {1000, 3 * MIB, 1, 70000};
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  const uint64_t tight = total + sizes.size();

  Layout layout = plan_layout(sizes, {.seed = 1, .image_size = tight});
  uint64_t previous_end = 0;
  for (const Placement& p : layout.placements) {
    EXPECT_EQ(p.offset(), previous_end + 1);
    previous_end = p.end();
  }
  EXPECT_EQ(previous_end, tight);

  EXPECT_THROW(plan_layout(sizes, {.seed = 1, .image_size = tight - 1}),
               std::invalid_argument);
}

TEST(ImageLayout, RejectsAnEmptyFile) {
  EXPECT_THROW(plan_layout({10, 0, 10}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace salvik::bench
