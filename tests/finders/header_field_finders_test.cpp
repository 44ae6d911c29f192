#include <gtest/gtest.h>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

constexpr uint64_t MiB = 1048576;

FinderResult located(uint64_t start, uint64_t end) {
  return FinderResult::located(start, end);
}
FinderResult need_more(uint64_t start) {
  return FinderResult::need_more(start);
}
const FinderResult not_a_file = FinderResult::not_a_file();

// ---- BMP -----------------------------------------------------------------

TEST(BmpFinder, HoldsTheFileSizeBetween54And20MiB) {
  expect_cases(find_bmp_end,
               {
                   {"size 53", bmp_file(53), 0, not_a_file},
                   {"size 54, whole", bmp_file(54), 0, located(0, 54)},
                   {"size 54, one byte short", bmp_file(54, 40, 54, 53), 0,
                    need_more(0)},
                   {"size 20 MiB", bmp_file(20 * MiB), 0, located(0, 20 * MiB)},
                   {"size 20 MiB + 1", bmp_file(20 * MiB + 1, 40, 54, 64), 0,
                    not_a_file},
                   // The bounds come before the buffer-end test.
                   {"size 30 MiB, 6 bytes", bmp_file(31457280, 40, 54, 6), 0,
                    not_a_file},
                   {"5 bytes", bytes({'B', 'M', 0x36, 0, 0}), 0, need_more(0)},
                   {"bytes behind the file", bmp_file(60) + filled(40, 0xEE), 0,
                    located(0, 60)},
               });
}

// A size in range is not enough: noise with "BM" and a plausible size must
// also name a DIB header and put the pixels behind it.
TEST(BmpFinder, RequiresAKnownDibHeaderAndAPixelOffsetBehindIt) {
  std::vector<FinderCase> cases;
  for (uint64_t dib : {12, 16, 40, 52, 56, 64, 108, 124}) {
    cases.push_back({"DIB " + std::to_string(dib), bmp_file(400, dib, 14 + dib),
                     0, located(0, 400)});
    cases.push_back({"DIB " + std::to_string(dib) + ", offset inside it",
                     bmp_file(400, dib, 13 + dib), 0, not_a_file});
  }
  for (uint64_t dib : {0, 11, 41, 100, 125, 0x28000000})
    cases.push_back({"unknown DIB " + std::to_string(dib), bmp_file(400, dib),
                     0, not_a_file});
  cases.push_back(
      {"offset at the file's end", bmp_file(400, 40, 400), 0, located(0, 400)});
  cases.push_back(
      {"offset past the file's end", bmp_file(400, 40, 401), 0, not_a_file});
  cases.push_back(
      {"offset near 4 GiB", bmp_file(400, 40, 0xFFFFFFFF), 0, not_a_file});
  // The DIB size field ends 18 bytes into the file; until then the answer
  // waits, whatever the bytes so far hold.
  cases.push_back(
      {"DIB size not yet whole", bmp_file(400, 41, 54, 17), 0, need_more(0)});
  cases.push_back({"pixel offset not yet whole", bmp_file(400, 40, 1, 12), 0,
                   need_more(0)});
  expect_cases(find_bmp_end, cases);
}

TEST(BmpFinder, LocatesRealBitmapsWithEachHeaderKind) {
  for (const char* name : {"info40.bmp", "v5.bmp", "core12.bmp"}) {
    const Bytes file = data_file(name);
    expect_case(find_bmp_end,
                {name, file + filled(100, 0x42), 0, located(0, file.size())});
  }
}

// ---- ISO 9660 --------------------------------------------------------------

TEST(IsoFinder, PlacesTheImage32768BytesBeforeTheDescriptor) {
  Bytes early = iso_image(17, 2048, 17 * 2048);
  early.erase(early.begin());  // the descriptor now lies at 32767
  expect_cases(
      find_iso_end,
      {
          {"match at 32767", early, 32767, not_a_file, /*movable=*/false},
          {"match at 32768", iso_image(17, 2048, 17 * 2048), 32768,
           located(0, 17 * 2048)},
          {"descriptor fields not in the buffer",
           truncated(iso_image(17, 2048), 32768 + 131), 32768, need_more(0)},
          {"descriptor whole, image not", truncated(iso_image(17, 2048), 33000),
           32768, need_more(0)},
          {"bytes behind the image",
           iso_image(17, 2048, 17 * 2048) + filled(5000, 0x01), 32768,
           located(0, 17 * 2048)},
      });
}

TEST(IsoFinder, MeasuresBlockCountTimesBlockSizeWithinBounds) {
  const uint64_t eight_gib = 8589934592;
  expect_cases(
      find_iso_end,
      {
          {"16 blocks of 2048", iso_image(16, 2048, 40000), 32768, not_a_file},
          {"17 blocks of 2048", iso_image(17, 2048, 40000), 32768,
           located(0, 34816)},
          {"exactly 8 GiB", iso_image(eight_gib / 2048, 2048), 32768,
           need_more(0)},
          {"8 GiB and a block", iso_image(eight_gib / 2048 + 1, 2048), 32768,
           not_a_file},
          {"4 GiB blocks of 4096", iso_image(0xFFFFFFFF, 4096), 32768,
           not_a_file},
          {"block size 2000", iso_image(100, 2000, 300000), 32768, not_a_file},
          {"block size 0", iso_image(100, 0, 300000), 32768, not_a_file},
          {"block size 2324", iso_image(15, 2324, 40000), 32768,
           located(0, 15 * 2324)},
          {"block size 2336", iso_image(15, 2336, 40000), 32768,
           located(0, 15 * 2336)},
          {"block size 512", iso_image(65, 512, 40000), 32768,
           located(0, 65 * 512)},
          {"volume space size 0", iso_image(0, 2048), 32768, not_a_file},
      });
}

TEST(IsoFinder, ReadsOnlyTheLittleEndianHalves) {
  Bytes image = iso_image(17, 2048, 17 * 2048);
  put_be(image, 32768 + 84, 0xDEADBEEF, 4);  // volume space size, BE half
  put_be(image, 32768 + 130, 7, 2);          // block size, BE half
  expect_case(find_iso_end, {"big-endian halves disagree", image, 32768,
                             located(0, 17 * 2048)});
}

// ---- JSON ------------------------------------------------------------------

TEST(JsonFinder, EndsAtTheBraceThatClosesTheObject) {
  const Bytes object = text(
      "{\"name\": \"x\", \"inner\": {\"a\": [1, -2.5e+3, 0.25E-1]},\n"
      "\t\"ok\": true, \"none\": null, 'single': _under_score}");
  expect_cases(
      find_json_end,
      {
          {"nested object, numbers and words", object + text("\n}}}"), 0,
           located(0, object.size())},
          {"brace and escaped quote inside a string",
           text("{\"a\": \"} \\\" }\", \"b\": \"\\\\\"} tail"), 0,
           located(0, 26)},
          {"any byte inside a string",
           text("{\"") + bytes({0x00, 0x1F, 0x7F, 0x80, 0xFF, '{', '/'}) +
               text("\":1}"),
           0, located(0, 13)},
          {"buffer ends inside the object", text("{\"a\": {\"b\": 1}"), 0,
           need_more(0)},
          {"buffer ends inside a string", text("{\"a\": \"}}}"), 0,
           need_more(0)},
          {"buffer ends after a backslash", text("{\"a\": \"\\"), 0,
           need_more(0)},
      });
}

// The first string of an object is a key: a colon, after white space at
// most, must follow it.
TEST(JsonFinder, WantsAColonAfterTheFirstKey) {
  expect_cases(
      find_json_end,
      {
          {"colon after blanks", text("{\"k\" \r\n\t: 1}"), 0, located(0, 12)},
          {"escaped quote in the key", text("{\"a\\\"b\":2}"), 0,
           located(0, 10)},
          {"no colon", text("{\"k\", 1}"), 0, not_a_file},
          {"key runs to the buffer's end", text("{\"key"), 0, need_more(0)},
          {"blanks run to the buffer's end", text("{\"key\"  "), 0,
           need_more(0)},
      });
}

TEST(JsonFinder, RefusesAnyByteOutsideStringsThatJsonTextDoesNotUse) {
  std::vector<FinderCase> cases;
  for (uint8_t c : {'/', '#', '<', '>', '=', '\\', '(', ';', '@', '`', '|', '~',
                    '!', '*', '$', '%', '&', '^', '?'})
    cases.push_back({std::string("byte '") + char(c) + "'",
                     text("{\"a\": 1") + bytes({c}) + text("}"), 0,
                     not_a_file});
  for (uint8_t c : {0x00, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0x7F, 0x80, 0xC3, 0xFF})
    cases.push_back({"byte " + std::to_string(c),
                     text("{\"a\": ") + bytes({c}) + text("1}"), 0,
                     not_a_file});
  // The first such byte decides, before the buffer's end could.
  cases.push_back(
      {"refused byte, then no end", text("{\"a\": 1 / 2"), 0, not_a_file});
  expect_cases(find_json_end, cases);
}

}  // namespace
}  // namespace salvik
