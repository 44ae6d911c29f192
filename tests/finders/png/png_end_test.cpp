// The PNG end rule: a walk over the chunk lengths ends real images right
// after IEND's CRC, stops at a break in the chain, and never runs on to a
// later image's IEND.
#include <gtest/gtest.h>

#include <string>

#include "engine/carving_engine.h"
#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using test::view;

const std::filesystem::path FINDER_DATA =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "data";

std::string png_file(const char* name) {
  std::ifstream in(FINDER_DATA / name, std::ios::binary);
  EXPECT_TRUE(in) << "missing test file " << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

const char* const REAL_PNGS[] = {"gradient.png", "palette.png", "rgba.png",
                                 "interlaced.png", "text.png"};

// Stands before the match in the shifted runs: a signature and an IEND the
// walk must never look back at. 65 bytes.
const std::string PREFIX =
    "\x89PNG\r\n\x1A\nIEND\xAE\x42\x60\x82" + std::string(49, 'p');

// What follows an image on the disk: bytes that make no chunk header, then
// another image's IEND chunk.
const std::string AFTER =
    std::string("\x80\x81\x82\x83\x84\x85\x86\x87junk", 12) +
    std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// A chunk header: big-endian length, then the type. No data or CRC: the
// rule reads neither.
std::string head(uint32_t length, const char* type) {
  return std::string{char(length >> 24), char(length >> 16), char(length >> 8),
                     char(length)} +
         type;
}

// A chunk of `length` bytes of data, its CRC a placeholder.
std::string chunk(const char* type, uint32_t length) {
  return head(length, type) + std::string(length, 'd') + "CRC!";
}

const std::string SIGNATURE = "\x89PNG\r\n\x1A\n";
const std::string IHDR = chunk("IHDR", 13);
const std::string IEND = chunk("IEND", 0);

struct PngCase {
  const char* name;
  std::string buf;  // the match at position 0
  PieceEnd expected;
};

TEST(PngEnd, WalksChunksAndStopsWhereTheChainBreaks) {
  const std::string start = SIGNATURE + IHDR + chunk("IDAT", 40);
  const uint64_t broken_at = start.size();
  const PngCase cases[] = {
      {"IHDR, IDAT, IEND", start + IEND + AFTER,
       PieceEnd::at(start.size() + 12)},
      {"an IEND inside a chunk's data is passed over",
       start + head(20, "tEXt") + "IEND\xAE\x42\x60\x82" + "123456789012" +
           "CRC!" + IEND + AFTER,
       PieceEnd::at(start.size() + 32 + 12)},
      {"private and lower-case types", start + chunk("prVt", 3) + IEND,
       PieceEnd::at(start.size() + 15 + 12)},
      {"the longest length", start + head(0x7FFFFFFF, "IDAT"),
       PieceEnd::open()},
      {"an IEND with data ends after its data", start + chunk("IEND", 4),
       PieceEnd::at(start.size() + 16)},

      // The chain breaks: the piece stops at the chunk that is none.
      {"a length above 2^31 - 1", start + head(0x80000000, "IDAT") + IEND,
       PieceEnd::cut_short(broken_at)},
      {"a digit in the type", start + head(0, "ID4T") + IEND,
       PieceEnd::cut_short(broken_at)},
      {"a space in the type", start + head(0, "IEN ") + IEND,
       PieceEnd::cut_short(broken_at)},
      {"a type byte with bit 7 set", start + head(0, "I\xC5ND") + IEND,
       PieceEnd::cut_short(broken_at)},
      {"noise after a chunk", start + AFTER, PieceEnd::cut_short(broken_at)},
      // A cut image's last chunk runs over the next image: the piece stops
      // at that image's signature, before the break.
      {"another image inside the last chunk",
       start + head(100, "IDAT") + "abc" + SIGNATURE + IHDR +
           std::string(100, '\x01') + AFTER,
       PieceEnd::cut_short(broken_at + 11)},
      {"a signature right before the break",
       start + head(1, "IDAT") + "d" + SIGNATURE + AFTER,
       PieceEnd::cut_short(broken_at + 9)},
      {"half a signature at the break", start + SIGNATURE.substr(0, 4) + AFTER,
       PieceEnd::cut_short(broken_at)},

      // The buffer ends before the walk does.
      {"inside a length", start + "\0\0", PieceEnd::open()},
      {"inside a type", start + head(0, "IE").substr(0, 6), PieceEnd::open()},
      {"inside IEND's CRC", start + IEND.substr(0, 10), PieceEnd::open()},
      {"inside a chunk's data", start.substr(0, start.size() - 10),
       PieceEnd::open()},
      {"the signature alone", SIGNATURE, PieceEnd::open()},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sweep answers as a round does: the engine cuts an open walk.
    EXPECT_EQ(find_png_end(view(c.buf), 0, false), c.expected);
    EXPECT_EQ(find_png_end(view(c.buf), 0, true), c.expected);
    ASSERT_EQ(PREFIX.size(), 65u);
    const std::string moved = PREFIX + c.buf;
    PieceEnd moved_expected = c.expected;
    if (moved_expected.found()) moved_expected.end += PREFIX.size();
    EXPECT_EQ(find_png_end(view(moved), PREFIX.size(), false), moved_expected);
    EXPECT_EQ(find_png_end(view(moved), PREFIX.size(), true), moved_expected);
  }
}

TEST(PngEnd, EndsRealImagesByteExact) {
  for (const char* name : REAL_PNGS) {
    SCOPED_TRACE(name);
    const std::string png = png_file(name);
    ASSERT_GT(png.size(), 100u);
    for (const std::string& before : {std::string(), PREFIX}) {
      const std::string disk = before + png + AFTER;
      for (bool final : {false, true})
        EXPECT_EQ(find_png_end(view(disk), before.size(), final),
                  PieceEnd::at(before.size() + png.size()));
    }
  }
}

// A cut image never ends: its last chunk runs past the buffer.
TEST(PngEnd, EveryCutOfARealImageStaysOpen) {
  for (const char* name : REAL_PNGS) {
    SCOPED_TRACE(name);
    const std::string png = png_file(name);
    for (uint64_t n = 8; n < png.size(); ++n) {
      const ByteView cut = view(png).first(n);
      for (bool final : {false, true}) {
        const PieceEnd e = find_png_end(cut, 0, final);
        if (e.outcome != FinderOutcome::need_more) {
          ADD_FAILURE() << "cut at " << n << " ended at " << e.end;
          break;
        }
      }
    }
  }
}

// The walk carried from round to round, over every cut, answers as a walk
// from the image's start: for whole images, for one whose chain breaks
// after its image data, and for one that runs on past the buffer.
TEST(PngEnd, WalkCarriedAcrossRoundsGivesTheSameAnswers) {
  auto rule = [](ByteView b, uint64_t idx, bool final, PngProgress* p) {
    return find_png_end(b, idx, final, p);
  };
  for (const char* name : REAL_PNGS) {
    SCOPED_TRACE(name);
    const std::string png = png_file(name);
    test::expect_same_answers_with_progress<PngProgress>(PREFIX, png + AFTER, 1,
                                                         rule);
    const std::string broken = png.substr(0, png.size() - 12) + AFTER;
    test::expect_same_answers_with_progress<PngProgress>(PREFIX, broken, 1,
                                                         rule);
    test::expect_same_answers_with_progress<PngProgress>(
        PREFIX, png.substr(0, png.size() / 2), 1, rule);
  }
}

// The rule objects the row search builds: the carried one and the plain one
// both keep their reading to one match.
TEST(PngEnd, RuleObjectsOfTheKindAnswerAsTheWalk) {
  const std::string png = png_file("interlaced.png");
  const std::string disk = PREFIX + png + AFTER;
  for (bool carry : {false, true}) {
    SCOPED_TRACE(carry);
    auto rule = PNG_KIND.end_rule(PNG_KIND, carry);
    const ByteView half = view(disk).first(PREFIX.size() + png.size() / 2);
    EXPECT_EQ(rule->end_of(half, PREFIX.size(), false), PieceEnd::open());
    // Another match in between starts afresh.
    EXPECT_EQ(rule->end_of(view(png + AFTER), 0, false),
              PieceEnd::at(png.size()));
    EXPECT_EQ(rule->end_of(view(disk), PREFIX.size(), false),
              PieceEnd::at(PREFIX.size() + png.size()));
    rule->shift(PREFIX.size());
    EXPECT_EQ(rule->end_of(view(disk).subspan(PREFIX.size()), 0, true),
              PieceEnd::at(png.size()));
  }
}

// The first half of an image, then noise, then whole images: the half stops
// in the noise, corrupted, and each image behind it comes out whole and
// valid, with both searches. The footer search made of the half one piece
// that ran on to the next image's IEND.
// The half images are written after the main pass, which puts nothing
// together on an image that shows no cluster layout: as carved, after the
// whole ones.
TEST(PngEnd, AHalfImageSwallowsNoImageBehindIt) {
  using test::Bytes;
  constexpr uint64_t MB = 1048576;
  const std::string interlaced = png_file("interlaced.png");
  const std::string half = interlaced.substr(0, interlaced.size() / 2);
  const Bytes whole_a = test::bytes_of(png_file("palette.png"));
  const Bytes whole_b = test::bytes_of(interlaced);
  // The half lies across the first round's end.
  const uint64_t half_at = MB - 1000;
  const uint64_t a_at = half_at + 40000, b_at = 2 * MB + 77;
  const Bytes image = test::image_of(
      3 * MB,
      {{half_at, test::bytes_of(half)}, {a_at, whole_a}, {b_at, whole_b}});
  // Where the half's image data would have ended: in the noise, which
  // makes no chunk header.
  const uint64_t idat = 8 + 25;
  const uint64_t idat_end = idat + 12 +
                            ((uint64_t(uint8_t(interlaced[idat + 2])) << 8) |
                             uint8_t(interlaced[idat + 3]));
  ASSERT_EQ(interlaced.substr(idat + 4, 4), "IDAT");
  ASSERT_GT(idat_end, half.size());
  for (bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "plain search" : "one-pass search");
    test::TempDir dir;
    test::RunRecord rec =
        test::run_engine("vol", dir.str("out"), {"png"},
                         test::memory_opener(image), nullptr, reference);
    EXPECT_EQ(test::files_under(dir.path() / "out"),
              (std::map<std::string, Bytes>{
                  {"corrupted/png/carved_png_0003.png",
                   Bytes(image.begin() + half_at,
                         image.begin() + half_at + idat_end)},
                  {"valid/png/carved_png_0001.png", whole_a},
                  {"valid/png/carved_png_0002.png", whole_b}}));
  }
}

// Files lie back to back on a disk: the first half of an image, then a
// whole one. The half's last chunk states more bytes than are left and the
// walk lands inside the whole image, where the chain breaks; the half stops
// at the whole image's signature, which is carved on its own.
TEST(PngEnd, AHalfImageStopsAtTheImageRightBehindIt) {
  using test::Bytes;
  constexpr uint64_t MB = 1048576;
  const std::string interlaced = png_file("interlaced.png");
  const Bytes half =
      test::bytes_of(interlaced.substr(0, interlaced.size() / 2));
  const Bytes whole = test::bytes_of(interlaced);
  const uint64_t half_at = 3 * MB / 2;
  const uint64_t whole_at = half_at + half.size();
  const Bytes image =
      test::image_of(3 * MB, {{half_at, half}, {whole_at, whole}});
  for (bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "plain search" : "one-pass search");
    test::TempDir dir;
    test::run_engine("vol", dir.str("out"), {"png"}, test::memory_opener(image),
                     nullptr, reference);
    EXPECT_EQ(test::files_under(dir.path() / "out"),
              (std::map<std::string, Bytes>{
                  {"corrupted/png/carved_png_0002.png", half},
                  {"valid/png/carved_png_0001.png", whole}}));
  }
}

}  // namespace
}  // namespace salvik
