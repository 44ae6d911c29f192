// The JPEG check: real photos made by ImageMagick, jpegtran and exiftool
// decode whole; truncated, overwritten, padded and concatenated copies do
// not. A byte changed inside entropy-coded data often still decodes (most
// bit strings are valid Huffman codes), so no test asks that of it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "finders/jpeg/jpeg.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

using test::read_data_file;
using test::view;
using namespace std::string_literals;

const char* const REAL_JPEGS[] = {
    "jpeg_baseline.jpg",       "jpeg_progressive.jpg",
    "jpeg_restart.jpg",        "jpeg_progressive_restart.jpg",
    "jpeg_exif_thumbnail.jpg",
};

const std::string EOI = "\xFF\xD9";

std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

CarveStatus judge(const std::string& piece) {
  return jpeg_verdict(view(piece));
}

// Where the first scan's entropy-coded data begins.
size_t scan_data_at(const std::string& photo) {
  size_t sos = photo.find("\xFF\xDA");
  return sos + 2 + ((uint8_t(photo[sos + 2]) << 8) | uint8_t(photo[sos + 3]));
}

TEST(JpegCheck, JudgesRealPhotosAndTheirDamagedCopies) {
  for (const char* name : REAL_JPEGS) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    const size_t data = scan_data_at(photo);
    const size_t mid = data + (photo.size() - data) / 2;
    const size_t block = (photo.size() - data) / 4;  // well inside the data
    std::string overwritten = photo;
    overwritten.replace(mid - block / 2, block, noise(block, 3));
    std::string zeroed = photo;
    zeroed.replace(mid - block / 2, block, std::string(block, '\0'));
    const struct {
      const char* what;
      std::string piece;
      CarveStatus want;
    } cases[] = {
        {"whole", photo, CarveStatus::valid},
        {"first half", photo.substr(0, photo.size() / 2),
         CarveStatus::corrupted},
        {"first half, then an end of image",
         photo.substr(0, photo.size() / 2) + EOI, CarveStatus::corrupted},
        {"noise written over the middle of the scan data", overwritten,
         CarveStatus::corrupted},
        {"zeros written over the middle of the scan data", zeroed,
         CarveStatus::corrupted},
        {"4 KiB of noise inserted in the middle",
         photo.substr(0, mid) + noise(4096, 5) + photo.substr(mid),
         CarveStatus::corrupted},
        {"another photo's end after its own", photo + "\x00\x00"s + EOI,
         CarveStatus::corrupted},
        {"two copies in one piece", photo + photo, CarveStatus::corrupted},
        {"its scan data dropped", photo.substr(0, data) + EOI,
         CarveStatus::corrupted},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(judge(c.piece), c.want);
    }
  }
}

// Cut anywhere and closed with an end of image, as a piece would be if the
// bytes after the cut began with FF D9: libjpeg finds data missing, a scan
// of a progressive photo short, or a segment running past the end.
TEST(JpegCheck, EveryCutClosedWithAnEndOfImageIsCorrupted) {
  for (const char* name : REAL_JPEGS) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    for (size_t n = 3; n + 2 < photo.size(); ++n) {
      if (judge(photo.substr(0, n) + EOI) != CarveStatus::corrupted) {
        ADD_FAILURE() << "cut at " << n << " of " << photo.size();
        break;
      }
    }
  }
}

TEST(JpegCheck, APieceEndingAtTheThumbnailsEndIsCorrupted) {
  const std::string photo = read_data_file("jpeg_exif_thumbnail.jpg");
  const size_t thumbnail_end = photo.find(EOI, 3) + 2;
  ASSERT_LT(thumbnail_end, photo.size() / 2);
  EXPECT_EQ(judge(photo.substr(0, thumbnail_end)), CarveStatus::corrupted);
  // The thumbnail alone is a whole photo of its own.
  const size_t thumbnail_at = photo.find("\xFF\xD8", 2);
  EXPECT_EQ(judge(photo.substr(thumbnail_at, thumbnail_end - thumbnail_at)),
            CarveStatus::valid);
}

TEST(JpegCheck, FrameHeadersItCannotDecodeOrThatLieAboutTheSize) {
  for (const char* name : {"jpeg_baseline.jpg", "jpeg_progressive.jpg"}) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    size_t sof = photo.find("\xFF\xC0");
    if (sof == std::string::npos) sof = photo.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    // 12-bit samples: a build of libjpeg for 8-bit samples cannot tell.
    std::string twelve_bits = photo;
    twelve_bits[sof + 4] = 12;
    EXPECT_EQ(judge(twelve_bits), CarveStatus::uncertain);
    // 65500 x 65500 pixels in a few kilobytes: decoded as far as the data
    // goes (or refused for the memory it would take), fast.
    std::string huge = photo;
    huge.replace(sof + 5, 4, "\xFF\xDC\xFF\xDC");
    EXPECT_EQ(judge(huge), CarveStatus::corrupted);
  }
}

}  // namespace
}  // namespace salvik
