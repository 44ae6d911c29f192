// The GIF check: the block walk reaches the trailer at the piece's last
// byte in real images, and breaks or runs short in damaged copies.
#include <gtest/gtest.h>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

const char* const REAL_GIFS[] = {"palette59.gif", "animated.gif", "plasma.gif"};

CarveStatus judge(const Bytes& b) { return gif_verdict(view(b)); }

// The small images' colour tables and image data are full of 3B bytes
// (palette59.gif), so a check of the last byte alone would pass most cuts.
TEST(GifCheck, RealImagesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const char* name : REAL_GIFS) {
    SCOPED_TRACE(name);
    const Bytes gif = data_file(name);
    EXPECT_EQ(judge(gif), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(gif)) {
      // Noise over the middle of a small image stays inside one sub-block:
      // the next test.
      if (d.name == "noise written over the middle") continue;
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
    }
    uint64_t cuts_ending_in_3b = 0;
    for (uint64_t n = 0; n < gif.size(); ++n) {
      cuts_ending_in_3b += n > 0 && gif[n - 1] == 0x3B;
      EXPECT_EQ(judge(truncated(gif, n)), CarveStatus::corrupted) << n;
    }
    if (std::string(name) == "palette59.gif") EXPECT_GE(cuts_ending_in_3b, 10u);
  }
}

// The walk reads the sub-block lengths only: noise over a stretch that
// covers some of them breaks it, noise inside one sub-block's data is not
// seen.
TEST(GifCheck, NoiseOverSubBlockLengthsOrInsideOneSubBlockIsSeen) {
  const Bytes plasma = data_file("plasma.gif");  // sub-blocks of 255 bytes
  Bytes over_lengths = plasma;
  const Bytes block = noise(1024, 5);
  std::copy(block.begin(), block.end(), over_lengths.begin() + 1000);
  EXPECT_EQ(judge(over_lengths), CarveStatus::corrupted);

  const Bytes palette = data_file("palette59.gif");
  // Screen, 8 colours, a graphic control extension (8 bytes), the image
  // descriptor and code size (11): then its data, one sub-block of 230.
  const uint64_t length_at = 13 + 24 + 8 + 11;
  ASSERT_EQ(palette[length_at], 230);
  Bytes inside = palette;
  std::copy(block.begin(), block.begin() + 100,
            inside.begin() + length_at + 10);
  // The walk keeps in step; decoding the image's codes does not.
  EXPECT_EQ(judge(inside), CarveStatus::corrupted);
}

// What the finder locates up to a break in the structure is a piece the
// check fails, so the engine files it corrupted.
TEST(GifCheck, APieceLocatedUpToABreakIsCorrupted) {
  const Bytes walked = gif_start(0xF0) + gif_image(0, text("ab;"));
  for (uint8_t introducer : {0x00, 0x3A, 0x3C, 0xFF}) {
    const Bytes broken = walked + bytes({introducer, 0x3B});
    const FinderResult r = find_gif_end(view(broken), 0);
    ASSERT_EQ(r.outcome, FinderOutcome::located);
    EXPECT_EQ(judge(truncated(broken, r.end_idx)), CarveStatus::corrupted);
  }
}

TEST(GifCheck, JudgesTheSignatureAndTheTrailersPlace) {
  const Bytes image = gif_image(0x80, Bytes(40, 0x3B));
  const Bytes ext = gif_extension(0xFE, text("a comment;"));
  Bytes gif87 = gif_start(0xF1) + image + bytes({0x3B});
  gif87[4] = '7';
  Bytes gif88 = gif87;
  gif88[4] = '8';
  const struct {
    const char* name;
    Bytes gif;
    CarveStatus want;
  } cases[] = {
      {"GIF89a, extension and image",
       gif_start(0xF1) + ext + image + bytes({0x3B}), CarveStatus::valid},
      {"GIF87a", gif87, CarveStatus::valid},
      {"no block before the trailer", gif_start(0) + bytes({0x3B}),
       CarveStatus::valid},
      {"GIF88a", gif88, CarveStatus::corrupted},
      {"a 3B in the table, the walk runs on", gif_start(0xF1),
       CarveStatus::corrupted},
      {"a byte that starts no block",
       gif_start(0) + image + bytes({0x00, 0x3B}), CarveStatus::corrupted},
      {"two trailers", gif_start(0) + image + bytes({0x3B, 0x3B}),
       CarveStatus::corrupted},
      {"cut inside a sub-block",
       truncated(gif_start(0) + image, 30) + bytes({0x3B}),
       CarveStatus::corrupted},
      {"the header alone", text("GIF89a"), CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.gif), c.want);
  }
}

}  // namespace
}  // namespace salvik
