// The JPEG end rule: real photos end byte-exact at their own end-of-image,
// thumbnails and entropy-coded data included; broken streams fall back to
// the first FF D9.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "end_rule_test_util.h"
#include "finders/kinds.h"

namespace salvik {

namespace {

using test::read_data_file;
using test::view;

// Stands before the match in the shifted runs: a start and an end of image
// the walk must never look back at. 65 bytes.
const std::string PREFIX = "\xFF\xD8\xFF\xD9\xFF" + std::string(60, 'p');

// A byte string from a literal, NUL bytes included.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

const std::string SOI = "\xFF\xD8";
const std::string STUFFED = B("\xFF\x00");
const std::string EOI = "\xFF\xD9";

// A marker segment: FF, its code, a big-endian length counting itself.
std::string segment(uint8_t code, const std::string& payload) {
  size_t n = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(code), static_cast<char>(n >> 8),
                     static_cast<char>(n & 0xFF)} +
         payload;
}

// JFIF header whose density bytes happen to read FF D9.
const std::string APP0 =
    segment(0xE0, B("JFIF\0\x01\x02\x00\xFF\xD9\x00\x01\0\0"));
const std::string DQT = segment(0xDB, std::string(65, '\x01'));
const std::string DHT = segment(0xC4, std::string(29, '\x02'));
const std::string SOS = segment(0xDA, B("\x01\x01\x00\x00\x3F\x00"));
// Entropy-coded data: a stuffed FF 00 and restart markers, which do not end
// the scan.
const std::string SCAN =
    B("ab\xFF\x00"
      "cd\xFF\xD0"
      "ef\xFF\xD7"
      "gh");
// What follows the photo on the disk, with another FF D9 in it.
const std::string AFTER = "next file \xFF\xD9 junk";

struct JpegCase {
  const char* name;
  std::string buf;  // the match at position 0
  PieceEnd expected;
};

PieceEnd after(const std::string& piece) { return PieceEnd::at(piece.size()); }

TEST(JpegEnd, WalksMarkersAndFallsBackOnlyWhenTheStructureBreaks) {
  const std::string thumbnail = SOI + DQT + SOS + SCAN + EOI;
  const std::string exif =
      segment(0xE1, B("Exif\0\0II*\0") + thumbnail + "pad");
  const std::string photo = SOI + exif + DQT + SOS + SCAN + EOI;
  const std::string no_marker = SOI + APP0 + DQT + "x" + DQT;  // 'x' for FF
  const std::string broken_end = SOI + APP0.substr(0, 14);     // through FF D9

  const JpegCase cases[] = {
      {"segments, stuffed bytes and restart markers",
       SOI + APP0 + DQT + SOS + SCAN + EOI + AFTER,
       after(SOI + APP0 + DQT + SOS + SCAN + EOI)},
      {"an EXIF thumbnail is passed over", photo + AFTER, after(photo)},
      {"fill bytes before a marker",
       SOI + "\xFF\xFF" + APP0 + SOS + SCAN + "\xFF\xFF\xFF" + EOI + AFTER,
       after(SOI + "\xFF\xFF" + APP0 + SOS + SCAN + "\xFF\xFF\xFF" + EOI)},
      {"progressive: tables and scans in turn",
       SOI + DQT + DHT + SOS + SCAN + DHT + SOS + SCAN + SOS + SCAN + EOI +
           AFTER,
       after(SOI + DQT + DHT + SOS + SCAN + DHT + SOS + SCAN + SOS + SCAN +
             EOI)},
      {"standalone markers outside a scan",
       SOI + APP0 + "\xFF\x01" + "\xFF\xD3" + APP0 + EOI + AFTER,
       after(SOI + APP0 + "\xFF\x01" + "\xFF\xD3" + APP0 + EOI)},
      {"a segment of length 2 is empty", SOI + segment(0xFE, "") + EOI + AFTER,
       after(SOI + segment(0xFE, "") + EOI)},
      {"the smallest image", SOI + DQT + EOI, after(SOI + DQT + EOI)},
      {"a scan ends at FF FF D9", SOI + DQT + SOS + "ab\xFF\xFF\xD9" + AFTER,
       after(SOI + DQT + SOS + "ab\xFF\xFF\xD9")},

      // Broken structure: the first FF D9 after the header.
      {"no FF where a marker must stand", no_marker + EOI + AFTER,
       after(broken_end)},
      {"FF 00 as a marker", SOI + APP0 + DQT + STUFFED + EOI + AFTER,
       after(broken_end)},
      {"FF D8 as a marker", SOI + APP0 + DQT + SOI + APP0 + EOI,
       after(broken_end)},
      {"a length below 2",
       SOI + APP0 + DQT + B("\xFF\xFE\x00\x01") + "ab" + EOI + AFTER,
       after(broken_end)},
      // Broken at the first segment's end: its length was no length.
      {"no marker after the first segment", SOI + APP0 + "x" + EOI + AFTER,
       PieceEnd::none()},
      {"a first length below 2", SOI + B("\xFF\xFE\x00\x01") + EOI,
       PieceEnd::none()},
      {"broken, and no FF D9 at all", SOI + DQT + DQT + STUFFED + DQT,
       PieceEnd::open()},

      // The buffer ends before the walk does, FF D9s in view or not.
      {"a segment runs past the buffer",
       SOI + segment(0xE1, std::string(100, 'e') + EOI).substr(0, 60) + EOI,
       PieceEnd::open()},
      {"the thumbnail's end is in, the photo's is not",
       photo.substr(0, photo.find(DQT + SOS + SCAN + EOI, 30) + 10),
       PieceEnd::open()},
      {"a scan runs to the buffer's end", SOI + DQT + SOS + SCAN,
       PieceEnd::open()},
      {"an FF is the buffer's last byte", SOI + DQT + SOS + SCAN + "\xFF",
       PieceEnd::open()},
      {"fill bytes run to the buffer's end", SOI + APP0 + "\xFF\xFF\xFF",
       PieceEnd::open()},
      {"the buffer ends inside a length", SOI + B("\xFF\xE0\x00"),
       PieceEnd::open()},
      {"the buffer ends inside the scan header", SOI + DQT + SOS.substr(0, 6),
       PieceEnd::open()},
      {"only the header", "\xFF\xD8\xFF", PieceEnd::open()},

      // A stream opens with tables or application data: any other first
      // marker is a chance match, with no file to carve.
      {"a scan first", SOI + SOS + SCAN + EOI + AFTER, PieceEnd::none()},
      {"the end first", SOI + EOI + AFTER, PieceEnd::none()},
      {"a stuffed byte first", SOI + STUFFED + DQT + EOI, PieceEnd::none()},
      {"fill bytes, then a scan", SOI + "\xFF\xFF" + SOS + EOI,
       PieceEnd::none()},
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sweep answers as a round does: nothing there ends a cut photo.
    EXPECT_EQ(find_jpeg_end(view(c.buf), 0, false), c.expected);
    EXPECT_EQ(find_jpeg_end(view(c.buf), 0, true), c.expected);
    std::string moved = PREFIX + c.buf;
    PieceEnd moved_expected = c.expected.found()
                                  ? PieceEnd::at(c.expected.end + PREFIX.size())
                                  : c.expected;
    EXPECT_EQ(find_jpeg_end(view(moved), PREFIX.size(), false), moved_expected);
    EXPECT_EQ(find_jpeg_end(view(moved), PREFIX.size(), true), moved_expected);
  }
}

const char* const REAL_JPEGS[] = {
    "jpeg_baseline.jpg",       "jpeg_progressive.jpg",
    "jpeg_restart.jpg",        "jpeg_progressive_restart.jpg",
    "jpeg_exif_thumbnail.jpg",
};

TEST(JpegEnd, EndsRealPhotosByteExact) {
  for (const char* name : REAL_JPEGS) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    ASSERT_GT(photo.size(), 1000u);
    for (const std::string& before : {std::string(), PREFIX}) {
      std::string disk = before + photo + AFTER + std::string(100, '\0');
      for (bool final : {false, true}) {
        EXPECT_EQ(find_jpeg_end(view(disk), before.size(), final),
                  PieceEnd::at(before.size() + photo.size()));
      }
    }
  }
}

TEST(JpegEnd, TheThumbnailPhotoHoldsAnEarlierEndOfImage) {
  // Makes the byte-exact test above bite: the plain footer rule would cut
  // this photo at its thumbnail's end.
  const std::string photo = read_data_file("jpeg_exif_thumbnail.jpg");
  uint64_t exif = photo.find(B("Exif\0\0"));
  uint64_t thumbnail = photo.find(SOI, 2);
  uint64_t first_eoi = photo.find(EOI, 3);
  EXPECT_LT(exif, thumbnail);
  EXPECT_LT(thumbnail, first_eoi);
  EXPECT_LT(first_eoi + 2, photo.size() / 2);
}

TEST(JpegEnd, EveryCutOfARealPhotoStaysOpen) {
  for (const char* name : REAL_JPEGS) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    for (uint64_t n = 0; n < photo.size(); ++n) {
      ByteView cut = view(photo).first(n);
      PieceEnd in_round = find_jpeg_end(cut, 0, false);
      PieceEnd in_sweep = find_jpeg_end(cut, 0, true);
      if (in_round.found() || in_sweep.found()) {
        ADD_FAILURE() << "cut at " << n << " ended at "
                      << (in_round.found() ? in_round.end : in_sweep.end);
        break;
      }
    }
  }
}

// The walk carried from round to round ends each photo where a walk from
// its start does: whole photos, broken ones that fall back to the first
// FF D9, and one whose scan data breaks only after many segments.
TEST(JpegEnd, WalkCarriedAcrossRoundsGivesTheSameAnswers) {
  auto rule = [](ByteView b, uint64_t idx, bool final, JpegProgress* p) {
    return find_jpeg_end(b, idx, final, p);
  };
  for (const char* name : REAL_JPEGS) {
    SCOPED_TRACE(name);
    const std::string photo = read_data_file(name);
    test::expect_same_answers_with_progress<JpegProgress>(PREFIX, photo, 1,
                                                          rule);
    std::string broken = photo;
    broken[photo.find(B("\xFF\xDA")) + 1] = 0x00;  // the scan's marker
    test::expect_same_answers_with_progress<JpegProgress>(PREFIX, broken, 1,
                                                          rule);
    std::string unended = photo.substr(0, photo.size() - 2) + "tail";
    test::expect_same_answers_with_progress<JpegProgress>(PREFIX, unended, 1,
                                                          rule);
  }
  // Two segments, the second a scan, whose data gives way to a segment
  // with a length below 2: the break comes after two markers, so the first
  // FF D9 ends the piece; counted one short, the match would open no file.
  const std::string short_walk = SOI + segment(0xDD, B("\x00\x0A")) +
                                 segment(0xDA, B("\x01\x01\x00\x00\x3F\x00")) +
                                 "data" + STUFFED + "more" +
                                 B("\xFF\xC4\x00\x01") + "junk" + EOI;
  EXPECT_EQ(find_jpeg_end(view(short_walk), 0, false),
            PieceEnd::at(short_walk.size()));
  test::expect_same_answers_with_progress<JpegProgress>(PREFIX, short_walk, 1,
                                                        rule);
}

}  // namespace
}  // namespace salvik
