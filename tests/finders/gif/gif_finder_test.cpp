#include <gtest/gtest.h>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

FinderResult located(uint64_t start, uint64_t end) {
  return FinderResult::located(start, end);
}
FinderResult need_more(uint64_t start) {
  return FinderResult::need_more(start);
}

const Bytes TRAILER = bytes({0x3B});
// A graphic control extension whose delay field is 59 (3B 00).
const Bytes GRAPHIC_CONTROL = gif_extension(0xF9, bytes({0, 0x3B, 0, 0}));

TEST(GifFinder, EndsAtTheTrailerBehindTheBlocks) {
  // Packed field F1: a global colour table of 4 colours, all bytes 3B.
  const Bytes with_table =
      gif_start(0xF1) + gif_image(0, text(";;;;")) + TRAILER;
  const Bytes animated =
      gif_start(0xF0) +
      gif_extension(0xFF, text("NETSCAPE2.0") + bytes({3, 1, 0, 0})) +
      GRAPHIC_CONTROL + gif_image(0x80, Bytes(300, 0x3B)) +  // local table
      GRAPHIC_CONTROL + gif_image(0x82, text(";x;")) +
      gif_extension(0xFE, text("a comment; with a 3B")) + TRAILER;
  Bytes gif87 = gif_start(0) + gif_image(0, bytes({0x3B, 0x3B})) + TRAILER;
  gif87[4] = '7';
  // The pixel aspect ratio, the screen descriptor's last byte, is 3B too.
  Bytes aspect_3b = gif_start(0xF1) + TRAILER;
  aspect_3b[12] = 0x3B;
  expect_cases(
      find_gif_end,
      {
          {"no colour table, trailer at 13", gif_start(0) + TRAILER, 0,
           located(0, 14)},
          {"3B at 12 and in the table", aspect_3b, 0, located(0, 13 + 12 + 1)},
          {"3B in the table and the image data", with_table, 0,
           located(0, with_table.size())},
          {"extensions, local tables, several images", animated, 0,
           located(0, animated.size())},
          {"GIF87a", gif87, 0, located(0, gif87.size())},
          {"bytes behind the trailer", with_table + filled(50, 0x2C), 0,
           located(0, with_table.size())},
      });
}

TEST(GifFinder, WaitsWhileTheWalkRunsPastTheBuffer) {
  const Bytes file = gif_start(0xF2) + GRAPHIC_CONTROL +
                     gif_image(0x81, Bytes(1000, 0x3B)) + TRAILER;
  std::vector<FinderCase> cases = {
      {"12 bytes", truncated(file, 12), 0, need_more(0)},
      {"no 3B anywhere, however long",
       gif_start(0) + gif_image(0, Bytes(100000, 0x11)), 0, need_more(0)},
  };
  // Every cut short of the trailer: inside the global table, the extension,
  // the image descriptor, its local table, its sub-blocks, or right before
  // the trailer.
  for (uint64_t length = 13; length < file.size(); ++length)
    cases.push_back({"cut at " + std::to_string(length),
                     truncated(file, length), 0, need_more(0)});
  expect_cases(find_gif_end, cases);
}

// Where a block introducer is neither 21, 2C nor 3B the structure is broken:
// the piece keeps what was walked, and ends on a byte other than 3B, so the
// integrity check calls it corrupted. Broken before the first block, it is
// no GIF at all.
TEST(GifFinder, LocatesUpToTheBreakWhenTheStructureBreaks) {
  const Bytes walked =
      gif_start(0xF0) + GRAPHIC_CONTROL + gif_image(0, text("ab"));
  std::vector<FinderCase> cases;
  for (uint8_t introducer : {0x00, 0x01, 0x2B, 0x3A, 0x3C, 0xFF})
    cases.push_back({"introducer " + std::to_string(introducer),
                     walked + bytes({introducer}) + TRAILER, 0,
                     located(0, walked.size())});
  cases.push_back({"break right after the screen descriptor",
                   gif_start(0) + bytes({0x00, 0x3B}), 0,
                   FinderResult::not_a_file()});
  cases.push_back({"break right after the global colour table",
                   gif_start(0xF0) + bytes({0x01, 0x3B}), 0,
                   FinderResult::not_a_file()});
  expect_cases(find_gif_end, cases);
}

TEST(GifFinder, LocatesRealGifsWhoseFirst3BIsNotTheTrailer) {
  for (const char* name : {"palette59.gif", "animated.gif"}) {
    const Bytes file = data_file(name);
    ASSERT_GT(file.size(), 14u);
    // A 3B right after the screen descriptor, inside the colour table.
    EXPECT_EQ(file[13], 0x3B) << name;
    expect_case(find_gif_end,
                {name, file + text("GIF89a"), 0, located(0, file.size())});
  }
}

}  // namespace
}  // namespace salvik
