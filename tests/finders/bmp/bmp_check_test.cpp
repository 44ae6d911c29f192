// The BMP check: the header's fields agree with the piece's length in real
// bitmaps, and not in cut or lengthened ones. A foreign block over the
// pixels cannot be seen.
#include <gtest/gtest.h>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return bmp_verdict(view(b)); }

TEST(BmpCheck, RealBitmapsAreValidAndTheirCutOrLengthenedCopiesCorrupted) {
  // A 40-byte, a 124-byte and a 12-byte header, an RLE8 bitmap and a 24-bit
  // one of 5.8 KB.
  for (const char* name :
       {"info40.bmp", "v5.bmp", "core12.bmp", "rle8.bmp", "plasma24.bmp"}) {
    SCOPED_TRACE(name);
    const Bytes bmp = data_file(name);
    EXPECT_EQ(judge(bmp), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(bmp)) {
      SCOPED_TRACE(d.name);
      // No checksum covers the pixels: noise over them leaves a sound
      // structure.
      const bool over_pixels = d.name == "noise written over the middle";
      EXPECT_EQ(judge(d.bytes),
                over_pixels ? CarveStatus::valid : CarveStatus::corrupted);
    }
  }
}

// A bitmap with a BITMAPINFOHEADER (or the header `dib` bytes long) of
// `width` x `height` pixels of `bits`, compression `compression`, image
// size `image_size`, pixels at 14 + dib; `length` bytes in all, which the
// file-size field states.
Bytes bitmap(uint64_t length, int32_t width, int32_t height, uint16_t bits,
             uint32_t compression = 0, uint32_t image_size = 0,
             uint64_t dib = 40) {
  Bytes b = bmp_file(length, dib, 14 + dib);
  put_le(b, 18, static_cast<uint32_t>(width), 4);
  put_le(b, 22, static_cast<uint32_t>(height), 4);
  put_le(b, 26, 1, 2);  // planes
  put_le(b, 28, bits, 2);
  put_le(b, 30, compression, 4);
  put_le(b, 34, image_size, 4);
  b.resize(length);
  return b;
}

TEST(BmpCheck, ThePixelDataTheHeaderStatesLiesInsideThePiece) {
  // 3 x 2 pixels of 24 bits: rows of 9 bytes rounded up to 12.
  const uint64_t rgb = 54 + 24;
  Bytes core = bmp_file(26 + 8, 12, 26);
  put_le(core, 18, 3, 2);  // width
  put_le(core, 20, 2, 2);  // height
  put_le(core, 22, 1, 2);  // planes
  put_le(core, 24, 8, 2);  // bits: rows of 3 bytes rounded up to 4
  // A sound 3 x 2 bitmap with one field changed.
  auto with_field = [](uint64_t pos, uint64_t value, unsigned width) {
    Bytes b = bitmap(54 + 24, 3, 2, 24);
    put_le(b, pos, value, width);
    return b;
  };
  Bytes core_short = truncated(core, 33);
  put_le(core_short, 2, 33, 4);
  const struct {
    const char* name;
    Bytes bmp;
    CarveStatus want;
  } cases[] = {
      {"rows rounded up to 4 bytes", bitmap(rgb, 3, 2, 24), CarveStatus::valid},
      {"one byte of pixels short", bitmap(rgb - 1, 3, 2, 24),
       CarveStatus::corrupted},
      {"bytes after the pixels", bitmap(rgb + 100, 3, 2, 24),
       CarveStatus::valid},
      {"top-down rows", bitmap(rgb, 3, -2, 24), CarveStatus::valid},
      {"a 12-byte header's 16-bit fields", core, CarveStatus::valid},
      {"a 12-byte header, a byte short", core_short, CarveStatus::corrupted},
      {"1 bit per pixel", bitmap(54 + 8, 17, 2, 1), CarveStatus::valid},
      {"BI_BITFIELDS", bitmap(54 + 12 + 16, 2, 2, 32, 3), CarveStatus::valid},
      {"7 bits per pixel", bitmap(rgb, 3, 2, 7), CarveStatus::corrupted},
      {"no planes", with_field(26, 0, 2), CarveStatus::corrupted},
      {"no width", bitmap(rgb, 0, 2, 24), CarveStatus::corrupted},
      {"a negative width", bitmap(rgb, -3, 2, 24), CarveStatus::corrupted},
      {"no rows", bitmap(rgb, 3, 0, 24), CarveStatus::corrupted},
      {"2^31 - 1 square pixels of 64 bits",
       bitmap(rgb, INT32_MAX, INT32_MAX, 64), CarveStatus::corrupted},
      {"RLE8 within the piece", bitmap(54 + 30, 100, 100, 8, 1, 30),
       CarveStatus::valid},
      {"RLE8 past the piece", bitmap(54 + 30, 100, 100, 8, 1, 31),
       CarveStatus::corrupted},
      {"RLE8 of no stated size", bitmap(54 + 30, 100, 100, 8, 1, 0),
       CarveStatus::corrupted},
      {"OS/2 Huffman, by its image size",
       bitmap(78 + 30, 100, 100, 1, 3, 30, 64), CarveStatus::valid},
      {"the size field one above the length", with_field(2, rgb + 1, 4),
       CarveStatus::corrupted},
      {"pixels before the header's end", with_field(10, 53, 4),
       CarveStatus::corrupted},
      {"pixels past the piece", with_field(10, rgb + 1, 4),
       CarveStatus::corrupted},
      {"an unknown header size", bitmap(rgb + 1, 3, 2, 24, 0, 0, 41),
       CarveStatus::corrupted},
      {"a known header size", bitmap(rgb + 12, 3, 2, 24, 0, 0, 52),
       CarveStatus::valid},
      {"a header longer than the piece", bmp_file(100, 124, 138, 100),
       CarveStatus::corrupted},
      {"BM alone", text("BM"), CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.bmp), c.want);
  }
}

}  // namespace
}  // namespace salvik
