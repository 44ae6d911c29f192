// The JPEG end rule: real photos end byte-exact at their own end-of-image,
// thumbnails and entropy-coded data included; streams broken before their
// first scan fall back to the first FF D9, and scan data that gives way to
// foreign bytes cuts the piece short there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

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
PieceEnd cut_before(const std::string& piece) {
  return PieceEnd::cut_short(piece.size());
}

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
      // Broken once a scan has begun: the piece stops where the scan data
      // gave way to the markers that broke it.
      {"a start of image in the scan data",
       SOI + DQT + SOS + SCAN + SOI + APP0 + EOI + AFTER,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"fill bytes, then a start of image",
       SOI + DQT + SOS + SCAN + "\xFF\xFF" + SOI + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"a frame header after a scan",
       SOI + DQT + SOS + SCAN + segment(0xC0, "frame") + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"a reserved marker after a scan",
       SOI + DQT + SOS + SCAN + segment(0xF0, "jpg0") + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"TEM after a scan", SOI + DQT + SOS + SCAN + "\xFF\x01" + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"a length below 2 after a scan",
       SOI + DQT + SOS + SCAN + B("\xFF\xC4\x00\x01") + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"tables, then no FF where a marker must stand",
       SOI + DQT + SOS + SCAN + DHT + DQT + "x" + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"FF 00 as a marker behind tables between scans",
       SOI + DQT + SOS + SCAN + DHT + STUFFED + EOI,
       cut_before(SOI + DQT + SOS + SCAN)},
      {"a second scan's data broken",
       SOI + DQT + SOS + SCAN + DHT + SOS + SCAN + SOI + EOI,
       cut_before(SOI + DQT + SOS + SCAN + DHT + SOS + SCAN)},
      {"what may stand between scans: tables, a height, data, a comment",
       SOI + DQT + SOS + SCAN + DHT + segment(0xCC, "ac") + DQT +
           segment(0xDD, B("\0\1")) + segment(0xDC, B("\0\x10")) + APP0 +
           segment(0xEF, "app15") + segment(0xFE, "note") + SOS + SCAN + EOI +
           AFTER,
       after(SOI + DQT + SOS + SCAN + DHT + segment(0xCC, "ac") + DQT +
             segment(0xDD, B("\0\1")) + segment(0xDC, B("\0\x10")) + APP0 +
             segment(0xEF, "app15") + segment(0xFE, "note") + SOS + SCAN +
             EOI)},
      {"before any scan a reserved marker is passed over",
       SOI + DQT + segment(0xF0, "jpg0") + SOS + SCAN + EOI + AFTER,
       after(SOI + DQT + segment(0xF0, "jpg0") + SOS + SCAN + EOI)},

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
    PieceEnd moved_expected = c.expected;
    if (c.expected.found()) moved_expected.end += PREFIX.size();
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

std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Where the first scan's entropy-coded data begins.
uint64_t scan_data_at(const std::string& photo) {
  uint64_t sos = photo.find(B("\xFF\xDA"));
  return sos + 2 + ((uint8_t(photo[sos + 2]) << 8) | uint8_t(photo[sos + 3]));
}

// A photo whose scan data is interrupted by another file's bytes (noise
// written over its second half, or inserted in its middle) is cut short in
// them, near where they begin: never at its thumbnail's end, never at a
// later FF D9 of the foreign bytes.
TEST(JpegEnd, ScanDataGivingWayToNoiseCutsThePieceShortThere) {
  for (const char* name : REAL_JPEGS) {
    const std::string photo = read_data_file(name);
    const uint64_t data = scan_data_at(photo);
    const uint64_t mid = data + (photo.size() - data) / 2;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(std::string(name) + ", seed " + std::to_string(seed));
      const std::string foreign = noise(4096, seed);
      const std::string overwritten = photo.substr(0, mid) + foreign + AFTER;
      const std::string inserted =
          photo.substr(0, mid) + foreign + photo.substr(mid) + AFTER;
      for (const std::string* disk : {&overwritten, &inserted}) {
        for (bool final : {false, true}) {
          PieceEnd e = find_jpeg_end(view(*disk), 0, final);
          ASSERT_TRUE(e.found());
          EXPECT_FALSE(e.whole);
          EXPECT_GE(e.end, mid);
          EXPECT_LT(e.end, mid + 4096);
          EXPECT_EQ((*disk)[e.end], '\xFF');
        }
      }
    }
  }
}

// The walk carried from round to round ends each photo where a walk from
// its start does: whole photos, broken ones that fall back to the first
// FF D9, ones cut short in their scan data, and one whose scan data breaks
// only after many segments.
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
    const uint64_t mid = photo.size() / 2 + 500;  // in the scan data
    std::string interrupted = photo.substr(0, mid) + noise(2000, 9) + AFTER;
    test::expect_same_answers_with_progress<JpegProgress>(PREFIX, interrupted,
                                                          1, rule);
  }
  // Two segments, the second a scan, whose data gives way to a segment
  // with a length below 2: the break comes after the scan began, so the
  // piece is cut where the scan data ends; counted one short, the match
  // would open no file.
  const std::string scan_part = SOI + segment(0xDD, B("\x00\x0A")) +
                                segment(0xDA, B("\x01\x01\x00\x00\x3F\x00")) +
                                "data" + STUFFED + "more";
  const std::string short_walk =
      scan_part + B("\xFF\xC4\x00\x01") + "junk" + EOI;
  EXPECT_EQ(find_jpeg_end(view(short_walk), 0, false),
            PieceEnd::cut_short(scan_part.size()));
  test::expect_same_answers_with_progress<JpegProgress>(PREFIX, short_walk, 1,
                                                        rule);
}

// On a used card: the first half of a camera photo, then another file's
// clusters. The photo comes out as one corrupted piece that stops in those
// clusters, not as a valid stub that ends at its thumbnail.
TEST(JpegEnd, InterruptedPhotoOnADiskIsCarvedCorruptedNotAsItsThumbnail) {
  constexpr uint64_t MB = 1048576;
  constexpr uint64_t AT = MB - 1000;  // across the end of the first round
  const std::string photo = read_data_file("jpeg_exif_thumbnail.jpg");
  const std::string half = photo.substr(0, photo.size() / 2);
  const std::string foreign = noise(64 * 1024, 11);
  test::Bytes image =
      test::image_of(3 * MB, {{AT, test::bytes_of(half + foreign)}});
  test::TempDir dir;
  test::RunRecord rec = test::run_engine("vol", dir.str("out"), {"jpg"},
                                         test::memory_opener(image));
  auto files = test::files_under(dir.path() / "out");
  // Written after the main pass, which puts nothing together on an image
  // that shows no cluster layout.
  const test::Bytes bytes = files["corrupted/jpg/carved_jpg_0002.jpg"];
  EXPECT_GE(bytes.size(), half.size());
  EXPECT_LT(bytes.size(), half.size() + foreign.size());
  EXPECT_EQ(test::Bytes(bytes.begin(), bytes.begin() + half.size()),
            test::bytes_of(half));
  // The search goes on inside the cut piece: the thumbnail, a whole file
  // of its own, comes out valid, and nothing else does.
  EXPECT_EQ(rec.count(CarveStatus::valid), 1u);
  const test::Bytes thumbnail = files["valid/jpg/carved_jpg_0001.jpg"];
  EXPECT_NE(half.find(std::string(thumbnail.begin(), thumbnail.end()), 3),
            std::string::npos);
  EXPECT_EQ(files.size(), 2u);
}

}  // namespace
}  // namespace salvik
