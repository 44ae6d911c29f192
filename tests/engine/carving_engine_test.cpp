#include "engine/carving_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/piece_writer.h"
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/engine/engine_test_util.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

constexpr uint64_t MB = 1048576;

std::string summary(uint64_t total, const std::string& out, uint64_t valid,
                    uint64_t corrupted, uint64_t uncertain) {
  return "\nDone. " + std::to_string(total) + " file(s) extracted to " + out +
         "\n   -> Valid: " + std::to_string(valid) +
         "  |  Corrupted: " + std::to_string(corrupted) +
         "  |  Unverifiable: " + std::to_string(uncertain);
}

TEST(CarvingEngine, FailedOpenSendsOnlyTheErrorLine) {
  TempDir dir;
  const std::string out = dir.str("out");
  RunRecord rec = run_engine(dir.str("no-such-image.img"), out);
  ASSERT_EQ(rec.sequence.size(), 1u);
  EXPECT_EQ(rec.events[0].level, LogLevel::error);
  // The reason is the system's own ("No such file or directory" here).
  const std::string reason =
      open_raw_device(dir.str("no-such-image.img")).error;
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(rec.logs[0], "[ERROR] Unable to open " +
                             dir.str("no-such-image.img") + ": " + reason);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CarvingEngine, OutputFolderThatTakesNoFileFailsBeforeReading) {
  TempDir dir;
#ifdef _WIN32
  // A write-protected drive, which scripts/test-windows.sh mounts for Wine
  // (Wine, as root, writes in any folder whatever its rights say).
  const char* drive = std::getenv("SALVIK_READ_ONLY_DRIVE");
  if (!drive || !*drive)
    GTEST_SKIP() << "no write-protected drive named in SALVIK_READ_ONLY_DRIVE";
  const std::string out = std::string(drive) + "\\out";
  const std::string reason = "";  // the system's words, in its language
#else
  // Root may write anywhere but in sysfs; anyone else not in a folder
  // without write permission.
  std::string out = "/sys";
  if (::geteuid() != 0) {
    out = dir.str("locked");
    std::filesystem::create_directory(out);
    std::filesystem::permissions(out, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
  }
  const std::string reason = "Permission denied";
#endif
  Bytes image = image_of(3 * MB, {{1000, jpeg_file()}});
  RunRecord rec = run_engine("vol", out, {"jpg"}, memory_opener(image));
  EXPECT_EQ(rec.outcome, RunOutcome::write_failed);
  ASSERT_FALSE(rec.logs.empty());
  const std::string said = "[ERROR] Cannot write " + out + ": ";
  EXPECT_EQ(rec.logs[0].substr(0, said.size()), said) << rec.logs[0];
  EXPECT_GT(rec.logs[0].size(), said.size()) << rec.logs[0];
  if (!reason.empty()) EXPECT_EQ(rec.logs[0], said + reason);
  EXPECT_TRUE(rec.mb_scanned().empty());
}

TEST(CarvingEngine, DirectoryAsSourceFailsToOpen) {
  TempDir dir;
  RunRecord rec = run_engine(dir.str(), dir.str("out"));
  ASSERT_EQ(rec.logs.size(), 1u);
  EXPECT_EQ(rec.logs[0],
            "[ERROR] Unable to open " + dir.str() + ": Is a directory");
}

TEST(CarvingEngine, EmptyVolumeSendsZeroSummaryAndNoRunningReport) {
  TempDir dir;
  write_file(dir.path() / "empty.img", {});
  const std::string out = dir.str("out");
  RunRecord rec = run_engine(dir.str("empty.img"), out);
  EXPECT_EQ(rec.sequence,
            (std::vector<std::string>{"log:" + summary(0, out, 0, 0, 0)}));
}

TEST(CarvingEngine, TenMegabyteVolumeReportsEachMegabyteRead) {
  TempDir dir;
  // A jpg header with no footer near the end is left to the final sweep,
  // which works on the volume's last 524288 bytes.
  Bytes image =
      image_of(10 * MB, {{10 * MB - 100, bytes_of("\xFF\xD8\xFF\xE0")}});
  RunRecord rec =
      run_engine("vol", dir.str("out"), {"jpg"}, memory_opener(image));
  EXPECT_EQ(rec.mb_scanned(),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(rec.logs.size(), 2u);
  EXPECT_EQ(rec.logs[0],
            "[CORRUPTED] corrupted/jpg/carved_jpg_0001.jpg  (0.1 Ko, offset "
            "10485660)");
}

TEST(CarvingEngine, VolumeShorterThanOverlapTakesOneRound) {
  TempDir dir;
  RunRecord rec = run_engine("vol", dir.str("out"), all_keys(),
                             memory_opener(inert_noise(100000)));
  ASSERT_EQ(rec.progress.size(), 1u);
  EXPECT_EQ(rec.progress[0].bytes_read, 100000u);
  EXPECT_EQ(rec.progress[0].total, std::optional<uint64_t>(100000));
  EXPECT_EQ(rec.result.bytes_read, 100000u);
}

TEST(CarvingEngine, StopBeforeFirstRoundReadsNothing) {
  TempDir dir;
  auto stop = std::make_shared<StopEvent>();
  stop->set();
  int reads = 0;
  const std::string out = dir.str("out");
  RunRecord rec =
      run_engine("vol", out, all_keys(),
                 memory_opener(inert_noise(3 * MB), {}, &reads), stop);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(rec.sequence,
            (std::vector<std::string>{"log:" + summary(0, out, 0, 0, 0)}));
}

// Sets the stop flag at its first read, as a user who stops the run while
// its first round is read; the round still ends and writes its pieces.
class StopsAtFirstRead final : public RawDevice {
 public:
  StopsAtFirstRead(std::unique_ptr<RawDevice> device,
                   std::shared_ptr<StopEvent> stop)
      : device_(std::move(device)), stop_(std::move(stop)) {}
  ReadResult read(uint8_t* dst, size_t count) override {
    stop_->set();
    return device_->read(dst, count);
  }
  void skip(uint64_t count) override { device_->skip(count); }
  bool seekable() const override { return device_->seekable(); }
  void rewind(uint64_t count) override { device_->rewind(count); }
  void close() override { device_->close(); }
  std::optional<uint64_t> size() const override { return device_->size(); }

 private:
  std::unique_ptr<RawDevice> device_;
  std::shared_ptr<StopEvent> stop_;
};

// The outcome, not the log, says how a run ended; a failure outranks a
// stop, and a device that fails or goes away ends a run that is done.
TEST(CarvingEngine, EachWayOfEndingARunAnswersItsOutcome) {
  enum class Setup {
    plain,
    device_gone,     // the device goes away in the second round
    source_missing,  // the opener fails
    out_is_file,     // a file where the output folder must go
    valid_is_file,   // a file where the first piece's folder must go
  };
  enum class Stop { never, before_run, at_first_read };
  struct Case {
    const char* name;
    Setup setup;
    Stop stop;
    RunOutcome outcome;
  };
  const Case cases[] = {
      {"read to its end", Setup::plain, Stop::never, RunOutcome::finished},
      {"device gone", Setup::device_gone, Stop::never, RunOutcome::source_gone},
      {"source missing", Setup::source_missing, Stop::never,
       RunOutcome::source_not_opened},
      {"source missing, stopped", Setup::source_missing, Stop::before_run,
       RunOutcome::source_not_opened},
      {"output folder refused", Setup::out_is_file, Stop::never,
       RunOutcome::write_failed},
      {"output folder refused, stopped", Setup::out_is_file, Stop::before_run,
       RunOutcome::write_failed},
      {"piece refused", Setup::valid_is_file, Stop::never,
       RunOutcome::write_failed},
      {"piece refused in the round that was stopped", Setup::valid_is_file,
       Stop::at_first_read, RunOutcome::write_failed},
      {"stopped before the run", Setup::plain, Stop::before_run,
       RunOutcome::stopped},
      {"stopped in the first round", Setup::plain, Stop::at_first_read,
       RunOutcome::stopped},
  };
  // The photo is written in the first round.
  const Bytes image = image_of(3 * MB, {{1000, jpeg_file()}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.setup == Setup::out_is_file)
      write_file(dir.path() / "out", bytes_of("in the way"));
    if (c.setup == Setup::valid_is_file) {
      std::filesystem::create_directories(dir.path() / "out");
      write_file(dir.path() / "out/valid", bytes_of("in the way"));
    }
    MemoryDevice::Faults faults;
    if (c.setup == Setup::device_gone) faults.gone_at = MB + MB / 2;
    auto stop = std::make_shared<StopEvent>();
    if (c.stop == Stop::before_run) stop->set();
    DeviceOpener opener = [&](const std::string& path) {
      if (c.setup == Setup::source_missing)
        return OpenResult{nullptr, "No such file or directory"};
      OpenResult opened = memory_opener(image, faults)(path);
      if (c.stop == Stop::at_first_read)
        opened.device =
            std::make_unique<StopsAtFirstRead>(std::move(opened.device), stop);
      return opened;
    };
    RunRecord rec = run_engine("vol", dir.str("out"), {"jpg"}, opener, stop);
    EXPECT_EQ(rec.outcome, c.outcome);
    // The summary closes every run that got as far as reading.
    EXPECT_EQ(rec.events.back().level,
              c.outcome == RunOutcome::source_not_opened ? LogLevel::error
                                                         : LogLevel::summary);
  }
}

TEST(CarvingEngine, EmptySelectionStillReadsTheWholeVolume) {
  TempDir dir;
  Bytes image = image_of(3 * MB, {{1000, jpeg_file()}});
  RunRecord rec = run_engine("vol", dir.str("out"), {}, memory_opener(image));
  EXPECT_EQ(rec.mb_scanned(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(rec.total_found, 0u);
}

TEST(CarvingEngine, ProgressCountsTheReadingWhileAFilePends) {
  TempDir dir;
  // A document that never ends holds the buffer from its start on:
  // nothing leaves it, yet every megabyte is read.
  Bytes image = image_of(8 * MB, {{1000, bytes_of("%PDF-1.4\n")}});
  RunRecord rec =
      run_engine("vol", dir.str("out"), {"pdf"}, memory_opener(image));
  EXPECT_EQ(rec.mb_scanned(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CarvingEngine, SelectionIgnoresOrderAndRepeats) {
  TempDir dir;
  Bytes image = image_of(2 * MB, {{5000, png_file()}, {9000, jpeg_file()}});
  RunRecord plain =
      run_engine("vol", dir.str("a"), {"jpg", "png"}, memory_opener(image));
  RunRecord odd;
  EngineOptions options =
      recording_options("vol", dir.str("b"), {"png", "jpg"}, odd);
  options.kinds = {find_kind("png"), find_kind("jpg"), find_kind("png")};
  options.open_device = memory_opener(image);
  run_recorded(std::move(options), odd);
  ASSERT_EQ(plain.logs.size(), 3u);
  // Table order: the jpg row is searched before the png row.
  EXPECT_NE(plain.logs[0].find("carved_jpg_0001"), std::string::npos);
  EXPECT_EQ(std::vector(plain.logs.begin(), plain.logs.end() - 1),
            std::vector(odd.logs.begin(), odd.logs.end() - 1));
}

// One file of every footer row, an archive of each kind and a script of
// each kind, at unaligned offsets, some across the end of a round: names,
// folders, verdicts, log lines, the order of lines and reports, and the
// summary.
TEST(CarvingEngine, CarvesFooterRowsArchivesAndScriptsAcrossRoundBoundaries) {
  TempDir dir;
  const std::string out = dir.str("out");
  const auto data =
      std::filesystem::path(__FILE__).parent_path().parent_path() /
      "finders/data";
  const Bytes jpg = jpeg_file(), png = png_file(), pdf = pdf_file();
  const Bytes zip =
      zip_file({{"a.txt", "alpha"}, {"b/c.txt", "gamma delta"}}, "hi");
  const Bytes html = html_file();
  const Bytes html2 = html_file("<HTML>", "</html>", "\r\n");
  const Bytes rar = rar4_marker() + rar4_main() +
                    rar4_file("notes.txt", bytes_of("recovered notes\n")) +
                    rar4_end();
  const Bytes sz = read_file(data / "normal.7z");
  const Bytes py = read_file(data / "trace.py");
  const Bytes bat = read_file(data / "less.bat");
  ASSERT_FALSE(sz.empty() || py.empty() || bat.empty());
  const std::vector<Placed> parts = {
      {MB - 6, jpg},          {2 * MB + 3, png},
      {3 * MB - 20, pdf},     {3 * MB + MB / 2 + 1, zip},
      {4 * MB + 5, html},     {4 * MB + MB / 2 + 7, html2},
      {6 * MB + 11, rar},     {7 * MB - 100, sz},
      {12 * MB - 900000, py}, {12 * MB - 600000, bat}};
  const Bytes image = image_of(12 * MB, parts);
  RunRecord rec = run_engine("vol", out, all_keys(), memory_opener(image));

  auto line = [](std::string tag, std::string path, uint64_t size,
                 uint64_t offset) {
    return "log:[" + tag + "] " + path + "  (" + format_size_ko(size) +
           " Ko, offset " + std::to_string(offset) + ")";
  };
  const std::vector<std::string> expected = {
      "progress",
      line("OK", "valid/jpg/carved_jpg_0001.jpg", jpg.size(), MB - 6),
      "progress",
      line("OK", "valid/png/carved_png_0001.png", png.size(), 2 * MB + 3),
      "progress",
      line("OK", "valid/pdf/carved_pdf_0001.pdf", pdf.size(), 3 * MB - 20),
      line("OK", "valid/zip/carved_zip_0001.zip", zip.size(),
           3 * MB + MB / 2 + 1),
      "progress",
      line("OK", "valid/html/carved_html_0001.html", html.size(), 4 * MB + 5),
      line("OK", "valid/html/carved_html2_0001.html", html2.size(),
           4 * MB + MB / 2 + 7),
      "progress",  // round 5
      "progress",
      line("OK", "valid/rar/carved_rar_0001.rar", rar.size(), 6 * MB + 11),
      "progress",  // round 7
      line("OK", "valid/7z/carved_7z_0001.7z", sz.size(), 7 * MB - 100),
      "progress",
      "progress",
      "progress",
      "progress",
      line("?", "unverifiable/py/carved_py_0001.py", py.size(),
           12 * MB - 900000),
      line("?", "unverifiable/bat/carved_bat_0001.bat", bat.size(),
           12 * MB - 600000),
      "progress",  // round 12
      "log:" + summary(10, out, 8, 0, 2)};
  EXPECT_EQ(rec.sequence, expected);

  auto files = files_under(out);
  EXPECT_EQ(files.size(), 10u);
  EXPECT_EQ(files["valid/jpg/carved_jpg_0001.jpg"], jpg);
  EXPECT_EQ(files["valid/pdf/carved_pdf_0001.pdf"], pdf);
  EXPECT_EQ(files["valid/zip/carved_zip_0001.zip"], zip);
  EXPECT_EQ(files["valid/html/carved_html2_0001.html"], html2);
  EXPECT_EQ(files["valid/rar/carved_rar_0001.rar"], rar);
  EXPECT_EQ(files["valid/7z/carved_7z_0001.7z"], sz);
  EXPECT_EQ(files["unverifiable/py/carved_py_0001.py"], py);
  EXPECT_EQ(files["unverifiable/bat/carved_bat_0001.bat"], bat);

  std::vector<uint64_t> found;
  for (const Progress& p : rec.progress) found.push_back(p.found);
  EXPECT_EQ(found,
            (std::vector<uint64_t>{0, 1, 2, 4, 6, 6, 7, 8, 8, 8, 8, 10}));
}

}  // namespace
}  // namespace salvik::test
