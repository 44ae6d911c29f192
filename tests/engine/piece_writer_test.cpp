// The writer: names, folders, serials, the log line, and what it does when a
// name is taken or the output refuses a write.
#include "engine/piece_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/carving_engine.h"
#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

struct Writer {
  TempDir dir;
  std::vector<std::string> logs;
  std::vector<LogEvent> events;
  PieceWriter writer{dir.str("out"), [this](const LogEvent& e) {
                       logs.push_back(e.text);
                       events.push_back(e);
                     }};
  std::filesystem::path out() const { return dir.path() / "out"; }
  void save(std::string_view key, std::string_view ext, ByteView data,
            bool complete, uint64_t offset) {
    writer.write(*find_kind(key), ext, data, complete, offset);
  }
};

TEST(PieceWriter, SizeShowsOneDecimalWithTiesToEven) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0.0"},
                                                    {51, "0.0"},
                                                    {256, "0.2"},
                                                    {768, "0.8"},
                                                    {1023, "1.0"},
                                                    {1024, "1.0"},
                                                    {1536, "1.5"},
                                                    {1280, "1.2"},
                                                    {1792, "1.8"},
                                                    {1048576, "1024.0"},
                                                    {8589934592, "8388608.0"}};
  for (auto [bytes, text] : cases)
    EXPECT_EQ(format_size_ko(bytes), text) << bytes;
}

TEST(PieceWriter, FilesEachPieceUnderVerdictAndExtensionWithItsLine) {
  Writer w;
  const Bytes jpg = jpeg_file();
  w.save("jpg", "jpg", jpg, true, 1048576);
  w.save("jpg", "jpg", jpg, false, 7);
  w.save("html", "html", bytes_of("no tags here"), true, 99);
  ASSERT_EQ(w.logs.size(), 3u);
  EXPECT_EQ(w.logs[0], "[OK] valid/jpg/carved_jpg_0001.jpg  (" +
                           format_size_ko(jpg.size()) + " Ko, offset 1048576)");
  EXPECT_EQ(w.logs[1], "[CORRUPTED] corrupted/jpg/carved_jpg_0002.jpg  (" +
                           format_size_ko(jpg.size()) + " Ko, offset 7)");
  EXPECT_EQ(w.logs[2],
            "[?] unverifiable/html/carved_html_0001.html  (0.0 Ko, offset 99)");
  EXPECT_EQ(read_file(w.out() / "corrupted/jpg/carved_jpg_0002.jpg"), jpg);
  EXPECT_EQ(w.writer.counts().total(), 3u);
  EXPECT_EQ(w.writer.counts().of(CarveStatus::valid), 1u);
  EXPECT_EQ(w.writer.counts().of(CarveStatus::corrupted), 1u);
  EXPECT_EQ(w.writer.counts().of(CarveStatus::uncertain), 1u);
  EXPECT_EQ(w.writer.counts().of(*find_kind("jpg")), 2u);
  // Each line says in its event what was filed, for the front ends.
  ASSERT_EQ(w.events[1].level, LogLevel::piece);
  const FiledPiece& filed = *w.events[1].piece;
  EXPECT_EQ(filed.kind, find_kind("jpg"));
  EXPECT_EQ(filed.verdict, CarveStatus::corrupted);
  EXPECT_EQ(filed.path, "corrupted/jpg/carved_jpg_0002.jpg");
  EXPECT_EQ(filed.offset, 7u);
  EXPECT_EQ(filed.size, jpg.size());
  EXPECT_EQ(filed.fragments, (std::vector<ByteRun>{{7, jpg.size()}}));
  // Folders appear only for what was written.
  EXPECT_FALSE(std::filesystem::exists(w.out() / "valid/html"));
}

TEST(PieceWriter, KeysSharingAnExtensionShareTheFolderButNotTheName) {
  Writer w;
  // The smallest whole GIFs: a screen descriptor of 1x1, then the trailer.
  const std::string screen("\x01\x00\x01\x00\x00\x00\x00;", 8);
  w.save("gif", "gif", bytes_of("GIF87a" + screen), true, 0);
  w.save("gif89", "gif", bytes_of("GIF89a" + screen), true, 10);
  w.save("mp4c", "m4a", bytes_of("audio"), true, 20);
  w.save("mp4c", "mp4", bytes_of("video"), true, 30);
  auto files = files_under(w.out());
  EXPECT_EQ(files.count("valid/gif/carved_gif_0001.gif"), 1u);
  EXPECT_EQ(files.count("valid/gif/carved_gif89_0001.gif"), 1u);
  // "audio" and "video" hold no movie box: the MP4 check files them
  // corrupted, under the extension each was carved with.
  EXPECT_EQ(files.count("corrupted/m4a/carved_mp4c_0001.m4a"), 1u);
  EXPECT_EQ(files.count("corrupted/mp4/carved_mp4c_0002.mp4"), 1u);
}

TEST(PieceWriter, SerialHasFourDigitsAtLeastAndGrowsPastThem) {
  const Kind& bmp = *find_kind("bmp");
  EXPECT_EQ(carved_name(bmp, "bmp", CarveStatus::corrupted, 7),
            std::filesystem::path("corrupted/bmp/carved_bmp_0007.bmp"));
  EXPECT_EQ(carved_name(bmp, "bmp", CarveStatus::valid, 10000),
            std::filesystem::path("valid/bmp/carved_bmp_10000.bmp"));
}

// A scan into a folder that holds an earlier scan's files takes the next
// free serial instead of overwriting.
TEST(PieceWriter, NeverOverwritesAnEarlierScansFile) {
  TempDir dir;
  const Bytes image = [] {
    Bytes b = inert_noise(600000);
    const Bytes jpg = jpeg_file();
    std::copy(jpg.begin(), jpg.end(), b.begin() + 1000);
    return b;
  }();
  write_file(dir.path() / "image.img", image);
  run_engine(dir.str("image.img"), dir.str("out"), {"jpg"});
  const auto first = files_under(dir.path() / "out");
  RunRecord second = run_engine(dir.str("image.img"), dir.str("out"), {"jpg"});
  ASSERT_EQ(second.logs.size(), 2u);
  EXPECT_NE(second.logs[0].find("carved_jpg_0002.jpg"), std::string::npos);
  auto both = files_under(dir.path() / "out");
  EXPECT_EQ(both.size(), 2u);
  EXPECT_EQ(both["valid/jpg/carved_jpg_0001.jpg"],
            first.at("valid/jpg/carved_jpg_0001.jpg"));
}

TEST(PieceWriter, FailedWriteEndsTheRunWithSummaryAndCountsOnlyWhatWasWritten) {
  TempDir dir;
  Bytes image = inert_noise(3 * 1048576);
  const Bytes jpg = jpeg_file(), pdf = pdf_file();
  std::copy(pdf.begin(), pdf.end(), image.begin() + 100);
  std::copy(jpg.begin(), jpg.end(), image.begin() + 2000);
  std::copy(jpg.begin(), jpg.end(), image.end() - 500);
  std::filesystem::create_directories(dir.path() / "out");
  write_file(dir.path() / "out/valid",
             bytes_of("a file where a folder must go"));
  RunRecord rec =
      run_engine("vol", dir.str("out"), all_keys(), memory_opener(image));
  ASSERT_EQ(rec.logs.size(), 2u);
  EXPECT_EQ(rec.logs[0], "[ERROR] Cannot write valid/jpg: Not a directory");
  EXPECT_NE(rec.logs[1].find("Done. 0 file(s)"), std::string::npos);
  EXPECT_EQ(rec.events.back().level, LogLevel::summary);
  EXPECT_EQ(rec.outcome, RunOutcome::write_failed);
  EXPECT_EQ(rec.count(CarveStatus::valid) + rec.count(CarveStatus::corrupted) +
                rec.count(CarveStatus::uncertain),
            rec.total_found);
}

TEST(PieceWriter, OutputFolderThatIsAFileFailsBeforeOpeningTheSource) {
  TempDir dir;
  write_file(dir.path() / "out", bytes_of("x"));
  int reads = 0;
  RunRecord rec = run_engine("vol", dir.str("out"), all_keys(),
                             memory_opener(inert_noise(1000), {}, &reads));
  ASSERT_GE(rec.logs.size(), 1u);
  EXPECT_EQ(
      rec.logs[0].rfind("[ERROR] Cannot write " + dir.str("out") + ": ", 0),
      0u);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(rec.outcome, RunOutcome::write_failed);
  EXPECT_EQ(rec.events.back().level, LogLevel::summary);
}

TEST(PieceWriter, PathsWithSpacesAndNonAsciiLetters) {
  TempDir dir;
  Bytes image = inert_noise(100000);
  const Bytes jpg = jpeg_file();
  std::copy(jpg.begin(), jpg.end(), image.begin() + 10);
  const std::string folder = dir.str("Récupération de données");
  write_file(dir.path() / utf8_path("my image ñ.img"), image);
  RunRecord rec = run_engine(dir.str("my image ñ.img"), folder, {"jpg"});
  EXPECT_EQ(rec.total_found, 1u);
  EXPECT_EQ(read_file(utf8_path(folder) / "valid/jpg/carved_jpg_0001.jpg"),
            jpg);
}

}  // namespace
}  // namespace salvik::test
