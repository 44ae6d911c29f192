// A file whose end was not found, or that failed its check, hides no file
// behind it; a file that ends where the source ends is whole; a piece that
// holds bytes the source could not give is never valid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

constexpr uint64_t MB = 1048576;

Bytes finders_data(std::string_view name) {
  return read_file(std::filesystem::path(__FILE__).parent_path().parent_path() /
                   "finders" / "data" / name);
}

struct Carved {
  RunRecord rec;
  std::map<std::string, Bytes> files;
};

Carved carve(const Bytes& image, std::vector<std::string> keys,
             MemoryDevice::Faults faults = {}) {
  TempDir dir;
  Carved c;
  c.rec = run_engine("vol", dir.str("out"), std::move(keys),
                     memory_opener(image, faults));
  c.files = files_under(dir.path() / "out");
  return c;
}

// An archive cut in half, whose start header still states its whole
// length: the finder locates it over the bytes that follow, another whole
// archive among them. The first fails its check; the second comes out of
// its own. The failed piece, which 7z's reassembly looks at after the main
// pass, is numbered after it.
TEST(FailedPiece, CorruptedPieceHidesNoFileInsideIt) {
  const Bytes cut_short = finders_data("normal.7z");
  const Bytes inside = finders_data("stored.7z");
  ASSERT_GT(cut_short.size(), 2 * 600u);
  const Bytes half(
      cut_short.begin(),
      cut_short.begin() + static_cast<ptrdiff_t>(cut_short.size() / 2));
  const uint64_t at = 5000;
  Bytes image =
      image_of(256 * 1024, {{at, half}, {at + half.size() + 100, inside}});
  Carved c = carve(image, {"7z"});
  ASSERT_EQ(c.files.size(), 2u) << ::testing::PrintToString(c.rec.logs);
  EXPECT_EQ(c.files["corrupted/7z/carved_7z_0002.7z"].size(), cut_short.size());
  EXPECT_EQ(c.files["valid/7z/carved_7z_0001.7z"], inside);
}

// What fails inside a piece that failed is not written again: its bytes
// are in that piece already. (A camera card of videos whose media data
// states more than follows would otherwise fill the output drive with
// pieces of the same megabytes.)
TEST(FailedPiece, DamagedFileInsideADamagedOneIsNotWrittenTwice) {
  const Bytes cut_short = finders_data("stored.7z");
  const Bytes half(
      cut_short.begin(),
      cut_short.begin() + static_cast<ptrdiff_t>(cut_short.size() / 2));
  Bytes damaged = finders_data("normal.7z");
  damaged[damaged.size() / 2] ^= 0x55;  // a packed byte: its CRC fails
  const Bytes whole = finders_data("normal.7z");
  const uint64_t at = 5000;
  ASSERT_LT(half.size() + 100 + damaged.size(), cut_short.size());
  Bytes image = image_of(256 * 1024, {{at, half},
                                      {at + half.size() + 100, damaged},
                                      {at + cut_short.size() + 100, whole}});
  Carved c = carve(image, {"7z"});
  ASSERT_EQ(c.files.size(), 2u) << ::testing::PrintToString(c.rec.logs);
  EXPECT_EQ(c.files["corrupted/7z/carved_7z_0002.7z"].size(), cut_short.size());
  EXPECT_EQ(c.files["valid/7z/carved_7z_0001.7z"], whole);
}

// An object that never closes pends until the json row's 20 MiB, and is
// cut there, corrupted; the whole object 2 MiB into it comes out too.
TEST(FailedPiece, PieceCutAtMaxSizeHidesNoFileInsideIt) {
  std::string open_object = "{\"k\": [";
  open_object.append(21 * MB, 'a');
  const std::string inner = "{\"b\": 1}";
  open_object.replace(2 * MB, inner.size(), inner);
  Bytes image = image_of(22 * MB, {{1000, bytes_of(open_object)}});
  Carved c = carve(image, {"json"});
  ASSERT_EQ(c.files.size(), 2u) << ::testing::PrintToString(c.rec.logs);
  EXPECT_EQ(c.files["corrupted/json/carved_json_0001.json"].size(), 20 * MB);
  EXPECT_EQ(c.files["valid/json/carved_json_0002.json"], bytes_of(inner));
}

// Files whose end their finder sees only in the byte after them: when the
// source ends right behind them, they are whole all the same, and each
// piece starts where its file does (an MP4 at its box, 4 bytes before the
// "ftyp" match).
TEST(FailedPiece, FileEndingAtTheSourcesEndIsWhole) {
  struct Case {
    const char* key;
    const char* file;
    const char* piece;
  };
  const Case cases[] = {
      {"mp4c", "clip.mp4", "valid/mp4/carved_mp4c_0001.mp4"},
      {"mp4c", "tone.m4a", "valid/m4a/carved_mp4c_0001.m4a"},
      {"mp3", "tone.mp3", "valid/mp3/carved_mp3_0001.mp3"},
      {"py", "certs.py", "unverifiable/py/carved_py_0001.py"},
      {"bat", "less.bat", "unverifiable/bat/carved_bat_0001.bat"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const Bytes file = finders_data(k.file);
    ASSERT_FALSE(file.empty());
    // Across a round's end too: the file starts before the first MiB ends.
    const uint64_t at = MB - 1000;
    Bytes image = image_of(at + file.size(), {{at, file}});
    Carved c = carve(image, {k.key});
    ASSERT_EQ(c.files.size(), 1u) << ::testing::PrintToString(c.rec.logs);
    EXPECT_EQ(c.files[k.piece], file);
    ASSERT_EQ(c.rec.logs.size(), 2u);
    EXPECT_NE(c.rec.logs[0].find("offset " + std::to_string(at) + ")"),
              std::string::npos)
        << c.rec.logs[0];
  }
}

// Zeros stand in for a stretch the source could not give: the photo around
// it keeps its length and its offsets, but it is not the photo.
TEST(FailedPiece, PieceHoldingUnreadableBytesIsNeverValid) {
  const Bytes photo = jpeg_file(20000);
  const Bytes second = jpeg_file(700);
  Bytes image = image_of(2 * MB, {{8192, photo}, {MB, second}});
  Carved c = carve(image, {"jpg"}, {.bad = {{12288, 16384}}});
  ASSERT_EQ(c.files.size(), 2u) << ::testing::PrintToString(c.rec.logs);
  EXPECT_EQ(c.files.count("corrupted/jpg/carved_jpg_0001.jpg"), 1u);
  EXPECT_EQ(c.files["valid/jpg/carved_jpg_0002.jpg"], second);
}

// Info-ZIP stores a .zip member as it is (and a .jar one when told, as
// Spring Boot stores its jars), so an archive of archives holds whole end
// records before its own: the outer archive comes out whole,
// and each archive inside it as a file of its own.
TEST(FailedPieceOnHost, ArchiveStoredInAnArchiveComesOutWholeAndAlone) {
  if (find_program("zip").empty()) GTEST_SKIP() << "needs the zip program";
  TempDir dir;
  const auto& d = dir.path();
  write_file(d / "photo.jpg", jpeg_file(3000));
  write_file(d / "notes.txt", bytes_of("a line of text\n"));
  const std::string cd = "cd '" + d.string() + "' && ";
  for (const std::string cmd :
       {"zip -q inner.zip photo.jpg notes.txt",
        "zip -q -0 lib.jar notes.txt inner.zip",
        "zip -q -n .jar outer.zip lib.jar photo.jpg notes.txt"})
    ASSERT_EQ(std::system((cd + cmd).c_str()), 0) << cmd;
  const Bytes outer = read_file(d / "outer.zip");
  const Bytes jar = read_file(d / "lib.jar");
  const Bytes inner = read_file(d / "inner.zip");
  Bytes image = image_of(MB, {{4096, outer}, {600000, inner}});
  Carved c = carve(image, {"zip"});
  EXPECT_EQ(c.files["valid/zip/carved_zip_0001.zip"], outer);
  // Inside the outer archive: the archive in the jar, then the jar.
  EXPECT_EQ(c.files["valid/zip/carved_zip_0002.zip"], inner);
  EXPECT_EQ(c.files["valid/zip/carved_zip_0003.zip"], jar);
  EXPECT_EQ(c.files["valid/zip/carved_zip_0004.zip"], inner);
  EXPECT_EQ(c.files.size(), 4u) << ::testing::PrintToString(c.rec.logs);
}

}  // namespace
}  // namespace salvik::test
