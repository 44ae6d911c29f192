// The PNG check: real images are valid, and a cut, a foreign block, a
// changed byte or a chain out of order makes a piece corrupted.
#include <gtest/gtest.h>

#include <string>

#include "finders/common/crc32.h"
#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

const char* const REAL_PNGS[] = {"gradient.png", "palette.png", "rgba.png",
                                 "interlaced.png", "text.png"};

CarveStatus judge(const Bytes& b) { return png_verdict(view(b)); }

TEST(PngCheck, RealImagesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const char* name : REAL_PNGS) {
    SCOPED_TRACE(name);
    const Bytes png = data_file(name);
    EXPECT_EQ(judge(png), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(png)) {
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
    }
  }
}

// Every byte of a PNG lies under a CRC or places one: no cut and no single
// changed byte goes unseen.
TEST(PngCheck, EveryCutAndEveryChangedByteIsCorrupted) {
  for (const char* name : REAL_PNGS) {
    SCOPED_TRACE(name);
    const Bytes png = data_file(name);
    for (uint64_t n = 0; n < png.size(); ++n) {
      if (judge(truncated(png, n)) != CarveStatus::corrupted) {
        ADD_FAILURE() << "cut at " << n;
        break;
      }
    }
    for (uint64_t at = 0; at < png.size(); ++at) {
      Bytes changed = png;
      changed[at] ^= 0x01;
      if (judge(changed) != CarveStatus::corrupted) {
        ADD_FAILURE() << "byte " << at << " changed";
        break;
      }
    }
  }
}

// A chunk with its length and a right CRC.
Bytes chunk(std::string_view type, const Bytes& data) {
  Bytes c;
  put_be(c, 0, data.size(), 4);
  c = c + text(type) + data;
  put_be(c, c.size(), crc32_of(view(c), 4, c.size() - 4), 4);
  return c;
}

const Bytes SIGNATURE = text("\x89PNG\r\n\x1A\n");

TEST(PngCheck, TheChainOpensWithIhdrHoldsImageDataAndEndsWithAnEmptyIend) {
  // gradient.png is IHDR, IDAT, IEND: rebuilt from its data, it comes out
  // byte for byte, which also holds zlib's CRC to the table's.
  const Bytes real = data_file("gradient.png");
  const Bytes ihdr_data(real.begin() + 16, real.begin() + 29);
  const uint64_t idat_length = (uint64_t{real[33]} << 24) | (real[34] << 16) |
                               (real[35] << 8) | real[36];
  const Bytes idat_data(
      real.begin() + 41,
      real.begin() + 41 + static_cast<ptrdiff_t>(idat_length));
  const Bytes ihdr = chunk("IHDR", ihdr_data);
  const Bytes idat = chunk("IDAT", idat_data);
  const Bytes iend = chunk("IEND", {});
  ASSERT_EQ(SIGNATURE + ihdr + idat + iend, real);

  const Bytes idat_1(idat_data.begin(), idat_data.begin() + 100);
  const Bytes idat_2(idat_data.begin() + 100, idat_data.end());
  Bytes huge = chunk("tEXt", text("k:v"));
  put_be(huge, 0, 0x80000000, 4);
  const struct {
    const char* name;
    Bytes png;
    CarveStatus want;
  } cases[] = {
      {"image data in two chunks",
       SIGNATURE + ihdr + chunk("IDAT", idat_1) + chunk("IDAT", idat_2) + iend,
       CarveStatus::valid},
      {"text and a private chunk",
       SIGNATURE + ihdr + chunk("tEXt", text("Title:a")) + idat +
           chunk("prVt", text("xyz")) + iend,
       CarveStatus::valid},
      {"a chunk before IHDR",
       SIGNATURE + chunk("tEXt", text("Title:a")) + ihdr + idat + iend,
       CarveStatus::corrupted},
      {"a second IHDR", SIGNATURE + ihdr + idat + ihdr + iend,
       CarveStatus::corrupted},
      {"IHDR of 14 bytes",
       SIGNATURE + chunk("IHDR", ihdr_data + bytes({0})) + idat + iend,
       CarveStatus::corrupted},
      {"no image data", SIGNATURE + ihdr + iend, CarveStatus::corrupted},
      {"IEND with data", SIGNATURE + ihdr + idat + chunk("IEND", bytes({0})),
       CarveStatus::corrupted},
      {"a digit in a type", SIGNATURE + ihdr + idat + chunk("tEX7", {}) + iend,
       CarveStatus::corrupted},
      {"a length above 2^31 - 1", SIGNATURE + ihdr + idat + huge + iend,
       CarveStatus::corrupted},
      {"no IEND", SIGNATURE + ihdr + idat, CarveStatus::corrupted},
      {"two images back to back", real + real, CarveStatus::corrupted},
      {"the signature alone", SIGNATURE, CarveStatus::corrupted},
      {"nothing", {}, CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.png), c.want);
  }
}

}  // namespace
}  // namespace salvik
