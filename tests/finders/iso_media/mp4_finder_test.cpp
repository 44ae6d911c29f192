/*
 * Checks how an MP4 file's extent is found from a match on the letters of its file-type box. Each
 * test builds byte buffers from small boxes and hands them in a table to expect_cases with
 * find_mp4_container; one test calls the box walker find_mp4_end directly. The expected answers
 * are three: located with start, end and extension, need_more when the buffer ends before the
 * question is settled, and not_a_file when the opening box is refused. Eight zero bytes behind a
 * file serve as a header that ends the walk, since without them the answer would be need_more.
 */
#include <gtest/gtest.h>

#include "finders/iso_media/mp4.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

FinderResult located(uint64_t start, uint64_t end, std::string_view ext) {
  return FinderResult::located(start, end, ext);
}
// `start` is where the file begins, not where the missing bytes are: the waiting cases here all
// expect 0, four bytes before their match at 4.
FinderResult need_more(uint64_t start) {
  return FinderResult::need_more(start);
}
const FinderResult not_a_file = FinderResult::not_a_file();

// A 24-byte file-type box, a 100-byte moov and a 40-byte mdat.
const Bytes THREE_BOXES =
    ftyp_box("isom", {"isom", "mp41"}) + box("moov", 100) + box("mdat", 40);
// 164, the end that most cases expect. It must follow the box sizes above, as must the literal 163
// further down, which means one byte short.
constexpr uint64_t THREE_BOXES_SIZE = 24 + 100 + 40;

TEST(Mp4Finder, StartsAtTheFileTypeBoxFourBytesBeforeTheMatch) {
  std::vector<FinderCase> cases;
  // The box's size field lies in the four bytes before the match, so a match at 0 to 3 leaves no
  // room for it. That is final, not a reason to wait, though the buffer ends two bytes behind the
  // match.
  for (uint64_t idx : {0, 1, 2, 3})
    cases.push_back({"match at " + std::to_string(idx),
                     truncated(THREE_BOXES + filled(8), idx + 2), idx,
                     not_a_file, /*movable=*/false});
  // The major brand fills bytes 8 to 11, so with 11 bytes or fewer it cannot be judged yet.
  for (uint64_t length : {8, 10, 11})
    cases.push_back({"brand cut at " + std::to_string(length),
                     truncated(THREE_BOXES, length), 4, need_more(0)});
  cases.push_back({"three boxes, then a zero header", THREE_BOXES + filled(8),
                   4, located(0, THREE_BOXES_SIZE, "mp4")});
  expect_cases(find_mp4_container, cases);
}

TEST(Mp4Finder, ChoosesTheExtensionByTheMajorBrand) {
  std::vector<FinderCase> cases;
  for (std::string_view brand : {"M4A ", "M4B ", "M4P "})
    cases.push_back({std::string(brand), ftyp_box(brand) + filled(8), 4,
                     located(0, 20, "m4a")});
  // The brand is compared whole, with its case and its trailing space: "m4a " and "M4A_" both stay
  // mp4.
  for (std::string_view brand : {"M4V ", "isom", "m4a ", "M4A_"})
    cases.push_back({std::string(brand), ftyp_box(brand) + filled(8), 4,
                     located(0, 20, "mp4")});
  expect_cases(find_mp4_container, cases);
}

// Four bytes before a stray "ftyp" in other data read as any size, often
// hundreds of MiB; only a plausible file-type box opens a file.
TEST(Mp4Finder, RequiresAPlausibleFileTypeBox) {
  std::vector<FinderCase> cases;
  // Sizes below 16 cannot hold a header, major brand and minor version. 18 and 27 are in range but
  // no multiple of four, the length of a brand, and 516 is the first multiple above the limit of
  // 512. Sizes 0 and 1, which have special meanings in later boxes, are refused here too.
  for (uint64_t size : {0, 1, 2, 7, 8, 12, 15, 18, 27, 516, 4096, 0x1F000000}) {
    Bytes file = THREE_BOXES + large_box("mdat", 64, 16);
    put_be(file, 0, size, 4);
    cases.push_back({"ftyp size " + std::to_string(size), file, 4, not_a_file});
  }
  // The accepted range at both ends: 16 has no compatible brands and 512 is the largest. The
  // brands behind the first 16 bytes are zeros here, so only the major brand has to be printable.
  for (uint64_t size : {16, 20, 512}) {
    Bytes file = ftyp_box("isom", {}) + filled(512) + box("mdat", 8);
    put_be(file, 0, size, 4);
    cases.push_back({"ftyp size " + std::to_string(size),
                     truncated(file, size) + filled(8), 4,
                     located(0, size, "mp4")});
  }
  // Values just outside printable ASCII, 0x20 to 0x7E, and the extremes.
  for (uint8_t byte : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) {
    Bytes file = THREE_BOXES + filled(8);
    file[9] = byte;  // inside the major brand
    cases.push_back(
        {"brand byte " + std::to_string(byte), file, 4, not_a_file});
  }
  expect_cases(find_mp4_container, cases);
}

TEST(Mp4Finder, WalksBoxesUntilAHeaderThatIsNoTopLevelBox) {
  std::vector<FinderCase> cases = {
      {"zero header", THREE_BOXES + filled(8), 4,
       located(0, THREE_BOXES_SIZE, "mp4")},
      {"another known box", THREE_BOXES + box("free", 8) + filled(8), 4,
       located(0, THREE_BOXES_SIZE + 8, "mp4")},
      {"a second file right behind",
       THREE_BOXES + ftyp_box("isom") + box("moov", 50) + filled(8), 4,
       located(0, THREE_BOXES_SIZE, "mp4")},
      {"a second movie box: an older file right behind",
       THREE_BOXES + box("moov", 60) + box("mdat", 20) + filled(8), 4,
       located(0, THREE_BOXES_SIZE, "mp4")},
      {"box size 7 behind", THREE_BOXES + box("free", 7), 4,
       located(0, THREE_BOXES_SIZE, "mp4")},
      {"box size 2 behind", THREE_BOXES + box("moov", 2), 4,
       located(0, THREE_BOXES_SIZE, "mp4")},
  };
  // About one time in fifty the eight bytes behind a file hold a printable
  // type; only a known one is taken for a box.
  for (std::string_view type : {"abcd", "MOOV", "mda ", "~~~~", "    ", "jumb"})
    cases.push_back({"type " + std::string(type),
                     THREE_BOXES + box(type, 32) + filled(8), 4,
                     located(0, THREE_BOXES_SIZE, "mp4")});
  // Changes the last letter of "free", at 164 + 7, so the type is no longer a known one and the
  // file ends at 164.
  for (uint8_t byte : {0x1F, 0x7F, 0x80, 0xFF}) {
    Bytes file = THREE_BOXES + box("free", 8) + filled(8);
    file[THREE_BOXES_SIZE + 7] = byte;
    cases.push_back({"type byte " + std::to_string(byte), file, 4,
                     located(0, THREE_BOXES_SIZE, "mp4")});
  }
  // Each of these moves the end from 164 to 180. "mdat" is among them although the file already
  // has one: media data may repeat, while a second "moov" ends the file.
  for (std::string_view type :
       {"pdin", "moof", "mfra", "mdat", "imda", "free", "skip", "meta", "meco",
        "styp", "sidx", "ssix", "prft", "etyp", "otyp", "uuid", "emsg", "wide",
        "pnot"})
    cases.push_back({"known type " + std::string(type),
                     THREE_BOXES + box(type, 16) + filled(8), 4,
                     located(0, THREE_BOXES_SIZE + 16, "mp4")});
  expect_cases(find_mp4_container, cases);
}

TEST(Mp4Finder, WaitsForTheHeaderBehindTheLastBox) {
  std::vector<FinderCase> cases;
  // A header takes eight bytes. With up to seven, even all zeros, the next box might still belong
  // to the file.
  for (uint64_t extra = 0; extra < 8; ++extra)
    cases.push_back({std::to_string(extra) + " bytes behind",
                     THREE_BOXES + filled(extra), 4, need_more(0)});
  cases.push_back({"box past the buffer's end", truncated(THREE_BOXES, 163), 4,
                   need_more(0)});
  // Size 0 means that the box runs to the end of the file, which no number of buffered bytes can
  // prove, so the finder keeps waiting.
  cases.push_back({"box of size 0, all bytes there",
                   THREE_BOXES + box("mdat", 0) + filled(100), 4,
                   need_more(0)});
  cases.push_back(
      {"box of size 0 first", box("ftyp", 0) + filled(100), 4, not_a_file});
  // An ordinary 32-bit size, the largest there is: the box ends far behind the buffer, so its end
  // is awaited.
  cases.push_back({"box of size 2^32 - 1",
                   THREE_BOXES + bytes({0xFF, 0xFF, 0xFF, 0xFF}) +
                       text("mdat") + filled(100),
                   4, need_more(0)});
  expect_cases(find_mp4_container, cases);
}

// A 64-bit size counts its own 16-byte header, so 16 is the smallest box and 1 or 15 ends the file
// before it. 0 waits, like a 32-bit size of 0. Adding 2^64 - 1 to the position 164 would wrap
// around to 163, and the expected need_more guards against taking that for an end.
TEST(Mp4Finder, StepsOverBoxesWithA64BitSize) {
  expect_cases(
      find_mp4_container,
      {
          {"64-bit size 40",
           THREE_BOXES + large_box("mdat", 40, 40) + filled(8), 4,
           located(0, THREE_BOXES_SIZE + 40, "mp4")},
          {"64-bit size past the buffer",
           THREE_BOXES + large_box("mdat", 41, 40) + filled(8), 4,
           need_more(0)},
          {"64-bit size 2^64 - 1",
           THREE_BOXES + large_box("mdat", UINT64_MAX, 40), 4, need_more(0)},
          {"64-bit size 0", THREE_BOXES + large_box("mdat", 0, 40), 4,
           need_more(0)},
          {"64-bit size 15", THREE_BOXES + large_box("mdat", 15, 40), 4,
           located(0, THREE_BOXES_SIZE, "mp4")},
          {"64-bit size 1", THREE_BOXES + large_box("mdat", 1, 40), 4,
           located(0, THREE_BOXES_SIZE, "mp4")},
          {"64-bit size 16",
           THREE_BOXES + large_box("mdat", 16, 16) + filled(8), 4,
           located(0, THREE_BOXES_SIZE + 16, "mp4")},
          {"large size not yet whole", THREE_BOXES + large_box("mdat", 40, 15),
           4, need_more(0)},
          // The type is tested before the large size is read.
          {"unknown type, large size not whole",
           THREE_BOXES + large_box("zzzz", 40, 8), 4,
           located(0, THREE_BOXES_SIZE, "mp4")},
      });
}

// A bad header ends a file when boxes came before it, but as the very first one it leaves no file
// at all. The walker's own result carries no extension.
TEST(Mp4Finder, WalkerAloneRefusesAFirstHeaderThatIsNoBox) {
  EXPECT_EQ(find_mp4_end(view(box("abcd", 16) + filled(8)), 0), not_a_file);
  EXPECT_EQ(find_mp4_end(view(box("moov", 7) + filled(8)), 0), not_a_file);
  EXPECT_EQ(find_mp4_end(view(THREE_BOXES + filled(8)), 0),
            FinderResult::located(0, THREE_BOXES_SIZE));
}

TEST(Mp4Finder, LocatesRealFilesFromFfmpeg) {
  const struct {
    const char* name;
    std::string_view ext;
  } files[] = {
      {"clip.mp4", "mp4"},        // ftyp, free, mdat, moov
      {"fragmented.mp4", "mp4"},  // ftyp, moov, moof/mdat pairs, mfra
      {"tone.m4a", "m4a"},        // major brand "M4A "
  };
  // The text behind the file reads as a header with the printable type "a bo", so only the list of
  // known types stops the walk there. A second copy stops it by its file-type box. With nothing
  // behind the file, even a complete one has to wait.
  for (const auto& f : files) {
    const Bytes file = data_file(f.name);
    const std::string name = f.name;
    expect_cases(find_mp4_container,
                 {
                     {name + ", then text", file + text("Not a box at all."), 4,
                      located(0, file.size(), f.ext)},
                     {name + ", then another file", file + file + filled(8), 4,
                      located(0, file.size(), f.ext)},
                     {name + ", at the buffer's end", file, 4, need_more(0)},
                     {name + ", cut short", truncated(file, file.size() - 1), 4,
                      need_more(0)},
                 });
  }
}

}  // namespace
}  // namespace salvik
