// The Photoshop finder and check, over images ImageMagick wrote and copies
// of them changed in one field or damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return psd_verdict(view(b)); }

struct RealPsd {
  const char* name;
  const char* ext;
  // A foreign block over the middle falls on raw pixels only.
  bool middle_is_raw_pixels;
};

const RealPsd REAL[] = {
    {"rle8.psd", "psd", false},  {"raw16.psd", "psd", false},
    {"rle16.psd", "psd", false}, {"palette.psd", "psd", false},
    {"rle8.psb", "psb", false},  {"zip_layer.psd", "psd", false},
};

TEST(PsdCheck, RealImagesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const RealPsd& f : REAL) {
    SCOPED_TRACE(f.name);
    const Bytes psd = data_file(f.name);
    EXPECT_EQ(judge(psd), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(psd)) {
      SCOPED_TRACE(d.name);
      const bool unseen =
          f.middle_is_raw_pixels && d.name == "noise written over the middle";
      EXPECT_EQ(judge(d.bytes),
                unseen ? CarveStatus::valid : CarveStatus::corrupted);
    }
  }
}

TEST(PsdFinder, EndsRealImagesAtTheirLastByteWhateverFollows) {
  for (const RealPsd& f : REAL) {
    const Bytes psd = data_file(f.name);
    const uint64_t n = psd.size();
    expect_cases(find_psd_end,
                 {{std::string(f.name) + " alone", psd, 0,
                   FinderResult::located(0, n, f.ext)},
                  {std::string(f.name) + " before noise", psd + noise(5000), 0,
                   FinderResult::located(0, n, f.ext)},
                  {std::string(f.name) + " cut one byte short",
                   truncated(psd, n - 1), 0, FinderResult::need_more(0)},
                  {std::string(f.name) + " header only", truncated(psd, 20), 0,
                   FinderResult::need_more(0)}});
  }
}

// rle8.psd with the header field at `pos` (`width` bytes) set to `value`.
Bytes with_field(uint64_t pos, uint64_t value, unsigned width) {
  Bytes b = data_file("rle8.psd");
  put_be(b, pos, value, width);
  return b;
}

TEST(PsdFinder, RefusesHeadersOutsideTheDocumentedRanges) {
  const struct {
    const char* name;
    Bytes psd;
  } cases[] = {
      {"version 3", with_field(4, 3, 2)},
      {"a reserved byte set", with_field(9, 1, 1)},
      {"no channel", with_field(12, 0, 2)},
      {"57 channels", with_field(12, 57, 2)},
      {"height 0", with_field(14, 0, 4)},
      {"width 30001", with_field(18, 30001, 4)},
      {"depth 4", with_field(22, 4, 2)},
      {"color mode 5", with_field(24, 5, 2)},
      {"color mode 10", with_field(24, 10, 2)},
      {"indexed without a palette", with_field(24, 2, 2)},
      {"RGB with color mode data", with_field(26, 768, 4)},
      {"resources without a signature", with_field(34, 0x41424344, 4)},
      {"merged image compression 4", with_field(10080, 4, 2)},
  };
  ASSERT_EQ(judge(data_file("rle8.psd")), CarveStatus::valid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_psd_end(view(c.psd), 0), FinderResult::not_a_file());
    EXPECT_EQ(judge(c.psd), CarveStatus::corrupted);
  }
}

TEST(PsdCheck, HoldsEveryRleRowToItsLengthNotOnlyTheirSum) {
  // The merged image's first row opens with a literal run of 43 bytes
  // (2A); made 44, the row no longer decodes to 64 bytes from its 67,
  // while the table, and so the end the finder locates, stays the same.
  Bytes b = data_file("rle8.psd");
  const uint64_t first_row = 10082 + 2 * 3 * 48;
  ASSERT_EQ(b[first_row], 0x2A);
  b[first_row] = 0x2B;
  EXPECT_EQ(find_psd_end(view(b), 0),
            FinderResult::located(0, b.size(), "psd"));
  EXPECT_EQ(judge(b), CarveStatus::corrupted);
}

TEST(PsdCheck, ImageResourcesMustFillTheirSectionAsBlocks) {
  // The one resource block's data size (16) made 13: the blocks end two
  // bytes (the padded size) before their section.
  EXPECT_EQ(judge(with_field(42, 13, 4)), CarveStatus::corrupted);
  EXPECT_EQ(judge(with_field(38, 0x4D65, 2)), CarveStatus::valid)
      << "any resource id";
}

// raw16.psd with its merged image coded as ZIP (compression `zip`): its
// 3 x 48 rows of 128 bytes deflated by zlib, as one stream or one per
// channel. ImageMagick writes only layers so; Photoshop may write the
// merged image so.
Bytes zip_merged(uint16_t zip, bool per_channel) {
  const Bytes raw = data_file("raw16.psd");
  const uint64_t image_at = 18578;
  const uint64_t channel = 48 * 128;
  Bytes b(raw.begin(), raw.begin() + image_at);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(zip));
  const auto deflate_into = [&](uint64_t from, uint64_t n) {
    uLongf len = compressBound(n);
    Bytes out(len);
    EXPECT_EQ(compress(out.data(), &len, raw.data() + from, n), Z_OK);
    out.resize(len);
    b = b + out;
  };
  if (per_channel) {
    for (uint64_t c = 0; c < 3; ++c)
      deflate_into(image_at + 2 + c * channel, channel);
  } else {
    deflate_into(image_at + 2, 3 * channel);
  }
  return b;
}

TEST(PsdFinder, EndsZipMergedImagesWhereTheirZlibStreamsHoldTheImage) {
  for (bool per_channel : {false, true}) {
    SCOPED_TRACE(per_channel ? "a stream per channel" : "one stream");
    const Bytes psd = zip_merged(2, per_channel);
    expect_cases(find_psd_end, {{"alone", psd, 0,
                                 FinderResult::located(0, psd.size(), "psd")},
                                {"before noise", psd + noise(3000), 0,
                                 FinderResult::located(0, psd.size(), "psd")},
                                {"cut", truncated(psd, psd.size() - 3), 0,
                                 FinderResult::need_more(0)}});
    EXPECT_EQ(judge(psd), CarveStatus::valid);
    EXPECT_EQ(judge(zip_merged(3, per_channel)), CarveStatus::valid);
    // The Adler-32 of the last stream is its last 4 bytes.
    Bytes bad = psd;
    bad[bad.size() - 2] ^= 0x40;
    EXPECT_EQ(find_psd_end(view(bad), 0), FinderResult::not_a_file());
    EXPECT_EQ(judge(bad), CarveStatus::corrupted);
  }
}

TEST(PsdFinderOnHost, SharedLibrariesAndNoiseMakeNoPiece) {
  // "8BPS" turns up in machine code and data by chance; its header's
  // fields cannot all hold there.
  uint64_t libraries = 0;
  const Bytes image =
      libraries_and_noise(2 * 1048576, 16 * 1048576, &libraries);
  if (libraries == 0) GTEST_SKIP() << "no shared libraries under /usr/lib";
  EXPECT_EQ(located_pieces(find_psd_end, PSD_KIND.row.entry.header, image), 0u);
}

}  // namespace
}  // namespace salvik
