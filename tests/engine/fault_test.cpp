// Bad media: stretches that cannot be read, devices that go away or fail
// every read, reads cut short, and sources too small to hold any file. A
// run over them goes on where it can, keeps every offset true and always
// ends with its summary and done report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine/carving_engine.h"
#include "engine/piece_writer.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = 1048576;
constexpr uint64_t STEP = 4096;  // what one unreadable read costs

const fs::path TESTS = fs::path(__FILE__).parent_path().parent_path();

Bytes real_file(const char* under_tests) {
  Bytes data = read_file(TESTS / under_tests);
  EXPECT_FALSE(data.empty()) << "missing " << under_tests;
  return data;
}

std::string summary(const std::string& out, uint64_t valid, uint64_t corrupted,
                    uint64_t uncertain) {
  return "\nDone. " + std::to_string(valid + corrupted + uncertain) +
         " file(s) extracted to " + out +
         "\n   -> Valid: " + std::to_string(valid) +
         "  |  Corrupted: " + std::to_string(corrupted) +
         "  |  Unverifiable: " + std::to_string(uncertain);
}

std::string unreadable(uint64_t offset, uint64_t length) {
  return "[ERROR] Cannot read vol at offset " + std::to_string(offset) +
         ": Input/output error (" + std::to_string(length) +
         " bytes replaced by zeros)";
}

std::string gone_at(uint64_t offset) {
  return "[ERROR] Cannot read vol at offset " + std::to_string(offset) +
         ": No such device (the device is gone; scan ended)";
}

std::string piece(const std::string& tag, const std::string& path,
                  uint64_t size, uint64_t offset) {
  return "[" + tag + "] " + path + "  (" + format_size_ko(size) +
         " Ko, offset " + std::to_string(offset) + ")";
}

std::vector<std::string> errors_in(const RunRecord& rec) {
  std::vector<std::string> out;
  for (const LogEvent& e : rec.events)
    if (e.level == LogLevel::error) out.push_back(e.text);
  return out;
}

void expect_ends_with_summary_and_done(const RunRecord& rec,
                                       const std::string& out) {
  ASSERT_GE(rec.sequence.size(), 1u);
  EXPECT_EQ(std::count_if(
                rec.events.begin(), rec.events.end(),
                [](const LogEvent& e) { return e.level == LogLevel::summary; }),
            1);
  EXPECT_EQ(rec.events.back().level, LogLevel::summary);
  EXPECT_EQ(rec.sequence.back(),
            "log:" + summary(out, rec.count(CarveStatus::valid),
                             rec.count(CarveStatus::corrupted),
                             rec.count(CarveStatus::uncertain)));
}

// Every stretch that cannot be read is one line, however many reads and
// rounds it costs; the zeros that stand in for it keep every later file at
// its true offset and whole.
TEST(BadMedia, EachUnreadableStretchIsOneLineAndLaterFilesStayWhole) {
  const Bytes photo = real_file("engine/data/jpeg_restart.jpg");
  const Bytes pdf = real_file("engine/data/pdf_incremental.pdf");
  // The photo straddles the end of the second round, the document lies in
  // the fourth.
  const uint64_t PHOTO_AT = 2 * MB - 1001, PDF_AT = 3 * MB + 77;
  const Bytes image = image_of(4 * MB, {{PHOTO_AT, photo}, {PDF_AT, pdf}});
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> bad;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"two stretches in one round",
       {{8192, 12288}, {40000, 49000}},
       {unreadable(8192, 4096), unreadable(36864, 12288)}},
      {"one stretch across the end of a round",
       {{MB - 4096, MB + 8192}},
       {unreadable(MB - 4096, 12288)}},
      {"the first sector", {{0, 512}}, {unreadable(0, 4096)}},
      {"stretches in three rounds",
       {{100, 200}, {MB + 5000, MB + 5001}, {2 * MB + 102399, 2 * MB + 102401}},
       {unreadable(0, 4096), unreadable(MB + 4096, 4096),
        unreadable(2 * MB + 98304, 8192)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MemoryDevice::Faults faults;
    faults.bad = c.bad;
    const std::string out = dir.str("out");
    RunRecord rec =
        run_engine("vol", out, {"jpg", "pdf"}, memory_opener(image, faults));
    EXPECT_EQ(errors_in(rec), c.errors);
    EXPECT_NE(std::find(rec.logs.begin(), rec.logs.end(),
                        piece("OK", "valid/jpg/carved_jpg_0001.jpg",
                              photo.size(), PHOTO_AT)),
              rec.logs.end());
    EXPECT_NE(std::find(rec.logs.begin(), rec.logs.end(),
                        piece("OK", "valid/pdf/carved_pdf_0001.pdf", pdf.size(),
                              PDF_AT)),
              rec.logs.end());
    EXPECT_EQ(files_under(out), (std::map<std::string, Bytes>{
                                    {"valid/jpg/carved_jpg_0001.jpg", photo},
                                    {"valid/pdf/carved_pdf_0001.pdf", pdf}}));
    expect_ends_with_summary_and_done(rec, out);
  }
}

// A device that goes away gives what it had: the files read before are
// written, the file it cut off is carved as far as it came, and the run
// ends at once with its summary.
TEST(BadMedia, DeviceThatGoesAwayEndsTheRunWithWhatItGave) {
  const Bytes photo = real_file("engine/data/jpeg_baseline.jpg");
  const Bytes pdf = real_file("engine/data/pdf_plain.pdf");
  const uint64_t PHOTO_AT = MB + 1000, PDF_AT = 2 * MB - 2000;
  const Bytes image = image_of(6 * MB, {{PHOTO_AT, photo}, {PDF_AT, pdf}});
  const std::string photo_line =
      piece("OK", "valid/jpg/carved_jpg_0001.jpg", photo.size(), PHOTO_AT);
  struct Case {
    const char* name;
    MemoryDevice::Faults faults;
    std::vector<std::string> logs;  // before the summary
    size_t running_reports;
    int reads;  // none after the one that answered gone
  };
  const Case cases[] = {
      {"before the first byte", {{}, 0}, {gone_at(0)}, 0, 1},
      // The PDF piece cut short is held on the output drive for the pass
      // after the main one, which puts nothing together on this image: it
      // is filed as carved, whatever became of the device.
      {"in the middle of a round",
       {{}, 2 * MB - 1000},
       {photo_line, gone_at(2 * MB - 1000),
        piece("CORRUPTED", "corrupted/pdf/carved_pdf_0001.pdf", 1000, PDF_AT)},
       2,
       3},
      {"while a round is read again after an unreadable stretch",
       {{{3 * MB + 4096, 3 * MB + 8192}}, 3 * MB + 12288},
       {photo_line,
        piece("OK", "valid/pdf/carved_pdf_0001.pdf", pdf.size(), PDF_AT),
        unreadable(3 * MB + 4096, 4096), gone_at(3 * MB + 12288)},
       3,
       8},  // three rounds, then a chunk and its four steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.str("out");
    int reads = 0;
    RunRecord rec = run_engine("vol", out, {"jpg", "pdf"},
                               memory_opener(image, c.faults, &reads));
    std::vector<std::string> logs = c.logs;
    logs.push_back(rec.logs.empty() ? "" : rec.logs.back());
    EXPECT_EQ(rec.logs, logs);
    EXPECT_EQ(rec.mb_scanned().size(), c.running_reports);
    expect_ends_with_summary_and_done(rec, out);
    EXPECT_EQ(reads, c.reads);
  }
}

// A write that fails ends the run in the round that read an unreadable
// stretch: the stretch is still logged, before the failed write, since the
// zeros that stood in for it may lie in pieces written in that round.
TEST(BadMedia, UnreadableStretchIsLoggedWhenAWriteEndsTheRun) {
  const Bytes photo = real_file("engine/data/jpeg_baseline.jpg");
  const Bytes pdf = real_file("engine/data/pdf_plain.pdf");
  // The photo is written in the first round, and the document fails in it;
  // the stretch ends that round, so no later read closes it.
  const Bytes image = image_of(3 * MB, {{1000, photo}, {200000, pdf}});
  MemoryDevice::Faults faults;
  faults.bad = {{MB - 8192, MB}};
  TempDir dir;
  const std::string out = dir.str("out");
  std::filesystem::create_directories(dir.path() / "out/valid");
  write_file(dir.path() / "out/valid/pdf", bytes_of("in the way"));
  RunRecord rec =
      run_engine("vol", out, {"jpg", "pdf"}, memory_opener(image, faults));
  EXPECT_EQ(
      rec.logs,
      (std::vector<std::string>{
          piece("OK", "valid/jpg/carved_jpg_0001.jpg", photo.size(), 1000),
          unreadable(MB - 8192, 8192),
          "[ERROR] Cannot write valid/pdf: Not a directory",
          summary(out, 1, 0, 0)}));
  EXPECT_EQ(rec.outcome, RunOutcome::write_failed);
  expect_ends_with_summary_and_done(rec, out);
}

// A dead stretch a little longer than a round: the readable bytes right
// behind it are read, not stood in for with the dead ones.
TEST(BadMedia, ReadableBytesRightBehindADeadStretchAreKept) {
  const Bytes photo = real_file("engine/data/jpeg_restart.jpg");
  const uint64_t PHOTO_AT = 2 * MB + 10000;
  const Bytes image = image_of(4 * MB, {{PHOTO_AT, photo}});
  MemoryDevice::Faults faults;
  faults.bad = {{MB, 2 * MB + 4096}};
  TempDir dir;
  const std::string out = dir.str("out");
  RunRecord rec = run_engine("vol", out, {"jpg"}, memory_opener(image, faults));
  EXPECT_EQ(errors_in(rec),
            (std::vector<std::string>{unreadable(MB, MB + 4096)}));
  EXPECT_EQ(
      files_under(out),
      (std::map<std::string, Bytes>{{"valid/jpg/carved_jpg_0001.jpg", photo}}));
}

// Fails every read with EIO, as a dying drive can, up to its end, whose
// size the system still tells.
class DeadDevice final : public RawDevice {
 public:
  explicit DeadDevice(uint64_t size) : size_(size) {}
  ReadResult read(uint8_t*, size_t) override {
    if (pos_ >= size_) return {};
    return {ReadResult::Status::bad_data, 0, "Input/output error"};
  }
  void skip(uint64_t count) override { pos_ += count; }
  void close() override {}
  std::optional<uint64_t> size() const override { return size_; }

 private:
  uint64_t size_;
  uint64_t pos_ = 0;
};

// The device is stepped through to its end: one line for it all, no file,
// and the memory of one round.
TEST(BadMedia, DeviceThatFailsEveryReadIsReadToItsEndAsOneStretch) {
  static constexpr uint64_t SIZE = 256 * MB;
  TempDir dir;
  const std::string out = dir.str("out");
  RunRecord rec = run_engine("vol", out, all_keys(), [](const std::string&) {
    return OpenResult{std::make_unique<DeadDevice>(SIZE), {}};
  });
  EXPECT_EQ(rec.logs, (std::vector<std::string>{unreadable(0, SIZE),
                                                summary(out, 0, 0, 0)}));
  EXPECT_EQ(rec.mb_scanned().size(), SIZE / MB);
  EXPECT_EQ(rec.events.back().level, LogLevel::summary);
  EXPECT_TRUE(files_under(out).empty());
}

// Fails every read with EIO and never reaches an end; after `give_up_at`
// bytes it says it is gone, so that no run over it can last for ever.
class EndlessDeadDevice final : public RawDevice {
 public:
  explicit EndlessDeadDevice(uint64_t give_up_at, uint64_t* reached)
      : give_up_at_(give_up_at), reached_(reached) {}
  ReadResult read(uint8_t*, size_t) override {
    if (*reached_ >= give_up_at_)
      return {ReadResult::Status::gone, 0, "No such device"};
    return {ReadResult::Status::bad_data, 0, "Input/output error"};
  }
  void skip(uint64_t count) override { *reached_ += count; }
  void close() override {}

 private:
  uint64_t give_up_at_;
  uint64_t* reached_;
};

TEST(BadMedia, DeviceThatFailsEveryReadWithoutEndIsGivenUpOn) {
  constexpr uint64_t FOREVER = uint64_t{1} << 30;  // this test's own bound
  uint64_t reached = 0;
  TempDir dir;
  const std::string out = dir.str("out");
  RunRecord rec = run_engine("vol", out, all_keys(), [&](const std::string&) {
    return OpenResult{std::make_unique<EndlessDeadDevice>(FOREVER, &reached),
                      {}};
  });
  expect_ends_with_summary_and_done(rec, out);
  EXPECT_LT(reached, FOREVER) << "the engine never gave up on the device";
}

// A source of `size` bytes with one unreadable stretch, that answers at
// most `stutter` bytes to each read made after a read failed, as a device
// recovering from an error can; it records the most bytes that one round,
// begun by a read of a whole chunk, took in.
class StutteringDevice final : public RawDevice {
 public:
  StutteringDevice(uint64_t size, std::pair<uint64_t, uint64_t> bad,
                   size_t stutter, uint64_t* most_in_a_round)
      : size_(size), bad_(bad), stutter_(stutter), most_(most_in_a_round) {}
  ReadResult read(uint8_t* dst, size_t count) override {
    if (count == CHUNK_SIZE) round_ = 0;
    if (failed_) count = std::min(count, stutter_);
    const uint64_t end = std::min<uint64_t>(pos_ + count, size_);
    if (bad_.first < end && bad_.second > pos_) {
      failed_ = true;
      return {ReadResult::Status::bad_data, 0, "Input/output error"};
    }
    std::fill(dst, dst + (end - pos_), uint8_t{0x5A});
    const size_t n = static_cast<size_t>(end - pos_);
    advance(n);
    return {ReadResult::Status::ok, n, {}};
  }
  void skip(uint64_t count) override { advance(count); }
  void close() override {}

 private:
  void advance(uint64_t n) {
    pos_ += n;
    round_ += n;
    *most_ = std::max(*most_, round_);
  }

  uint64_t size_;
  std::pair<uint64_t, uint64_t> bad_;
  size_t stutter_;
  uint64_t* most_;
  uint64_t pos_ = 0;
  uint64_t round_ = 0;
  bool failed_ = false;
};

TEST(BadMedia, ShortAnswersAfterAnUnreadableStretchStayWithinTheRound) {
  uint64_t most = 0;
  TempDir dir;
  RunRecord rec = run_engine("vol", dir.str("out"), {"jpg"}, [&](auto&) {
    return OpenResult{
        std::make_unique<StutteringDevice>(
            9 * MB, std::pair{7 * MB + 4096, 7 * MB + 8192}, 1000, &most),
        {}};
  });
  EXPECT_EQ(rec.events.back().level, LogLevel::summary);
  EXPECT_LE(most, CHUNK_SIZE);
}

// The zeros that stand in for an unreadable last sector end where the
// source ends.
TEST(BadMedia, UnreadableLastSectorDoesNotLengthenTheSource) {
  const Bytes photo = real_file("engine/data/jpeg_baseline.jpg");
  // The photo is cut by the source's end, and its last 100 bytes cannot be
  // read: the last step, the source's last 1000 bytes, is lost.
  const uint64_t SIZE = MB + 1000, PHOTO_AT = MB - 3000;
  Bytes image = image_of(PHOTO_AT + photo.size(), {{PHOTO_AT, photo}});
  image.resize(SIZE);
  MemoryDevice::Faults faults;
  faults.bad = {{SIZE - 100, SIZE}};
  TempDir dir;
  const std::string out = dir.str("out");
  RunRecord rec = run_engine("vol", out, {"jpg"}, memory_opener(image, faults));
  EXPECT_EQ(errors_in(rec), (std::vector<std::string>{unreadable(MB, 1000)}));
  auto files = files_under(out);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second.size(), SIZE - PHOTO_AT);
}

// Reads far shorter than asked, shorter even than a header, cut every
// header and file at another place: the pieces are those of whole reads.
TEST(BadMedia, ReadsShorterThanAHeaderCarveWhatWholeReadsCarve) {
  const Bytes image =
      image_of(48000, {{1001, real_file("finders/data/certs.py")},
                       {5003, real_file("engine/data/jpeg_progressive.jpg")},
                       {13007, real_file("engine/data/pdf_linearized.pdf")},
                       {21011, real_file("finders/data/palette59.gif")},
                       {30013, real_file("engine/data/zip_with_comment.zip")}});
  TempDir whole_dir;
  RunRecord whole =
      run_engine("vol", whole_dir.str("out"), all_keys(), memory_opener(image));
  const auto expected = files_under(whole_dir.path() / "out");
  ASSERT_EQ(expected.size(), 5u);
  for (size_t most : {size_t{1}, size_t{7}, size_t{4093}}) {
    SCOPED_TRACE(most);
    TempDir dir;
    MemoryDevice::Faults faults;
    faults.max_read = most;
    RunRecord rec = run_engine("vol", dir.str("out"), all_keys(),
                               memory_opener(image, faults));
    EXPECT_EQ(files_under(dir.path() / "out"), expected);
    // In other rounds, and so maybe in another order: the same lines.
    std::vector<std::string> lines(rec.logs.begin(), rec.logs.end() - 1);
    std::vector<std::string> want(whole.logs.begin(), whole.logs.end() - 1);
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
  }
}

// Image files too short for any file: one round, nothing carved, and the
// plain closing reports.
TEST(SmallSources, SourcesShorterThanAnyFileCarveNothing) {
  const std::string_view cases[] = {
      "M"sv,                       // a byte
      "\xFF\xD8\xFF"sv,            // a JPEG header and nothing behind
      "#!/usr/bin/env pytho"sv,    // the longest header but its last byte
      "GIF89a\x01\x00\x01\x00"sv,  // a header, a cut screen descriptor
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    TempDir dir;
    write_file(dir.path() / "tiny.img", bytes_of(bytes));
    const std::string out = dir.str("out");
    RunRecord rec = run_engine(dir.str("tiny.img"), out);
    EXPECT_EQ(rec.sequence, (std::vector<std::string>{
                                "progress", "log:" + summary(out, 0, 0, 0)}));
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(files_under(out).empty());
  }
}

}  // namespace
}  // namespace salvik::test

namespace salvik::test {
namespace {

// No scratch file and only 8 MiB of memory for the window: a document that
// never ends cannot be held past it. It is cut there (corrupted, with a line
// that says why), and the scan goes on to the photo behind it and ends with
// its summary.
TEST(ShortOfRoom, PendingFileIsCutWhereRoomEndsAndTheScanGoesOn) {
  const Bytes photo = real_file("engine/data/jpeg_restart.jpg");
  Bytes image = inert_noise(20 * MB, 9);
  const std::string pdf = "%PDF-1.4\n1 0 obj\n";
  std::copy(pdf.begin(), pdf.end(), image.begin() + 2 * MB);
  std::copy(photo.begin(), photo.end(), image.begin() + 14 * MB + 5);
  TempDir dir;
  const std::string out = dir.str("out");
  RunRecord rec;
  EngineOptions options = recording_options("vol", out, {"pdf", "jpg"}, rec);
  options.open_device = memory_opener(image);
  options.scratch_file = false;
  options.memory_limit = 8 * MB;
  EXPECT_EQ(run_recorded(std::move(options), rec).outcome,
            RunOutcome::finished);
  const std::vector<std::string>& logs = rec.logs;
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].rfind("[ERROR] No room to hold the files still pending "
                          "at offset ",
                          0),
            0u)
      << logs[0];
  // The photo in the main pass; the document, held for the pass that puts
  // broken files back together, behind it.
  EXPECT_EQ(logs[1].rfind("[OK] valid/jpg/carved_jpg_0001.jpg ", 0), 0u)
      << logs[1];
  EXPECT_EQ(logs[2].rfind("[CORRUPTED] corrupted/pdf/carved_pdf_0001.pdf ", 0),
            0u)
      << logs[2];
  EXPECT_NE(logs[2].find("offset " + std::to_string(2 * MB) + ")"),
            std::string::npos);
  EXPECT_EQ(logs.back(), summary(out, 1, 1, 0));
  EXPECT_EQ(read_file(fs::path(out) / "valid/jpg/carved_jpg_0001.jpg"), photo);
  const Bytes cut =
      read_file(fs::path(out) / "corrupted/pdf/carved_pdf_0001.pdf");
  EXPECT_GT(cut.size(), 4 * MB);
  EXPECT_LE(cut.size(), 8 * MB);
}

}  // namespace
}  // namespace salvik::test

namespace salvik::test {
namespace {

// Stopped while a document that never ends fills the window up to its
// memory limit, with no scratch file: the final sweep still sees zeros
// behind the last byte read, and writes none of them past the window.
TEST(ShortOfRoom, StopWithTheWindowFullStillSweepsInsideIt) {
  Bytes image = inert_noise(16 * MB, 10);
  const std::string pdf = "%PDF-1.4\n1 0 obj\n";
  std::copy(pdf.begin(), pdf.end(), image.begin());
  TempDir dir;
  const std::string out = dir.str("out");
  auto stop = std::make_shared<StopEvent>();
  EngineOptions options;
  options.source = "vol";
  options.out_dir = out;
  options.kinds = kinds_of({"pdf"});
  options.on_progress = [&](const Progress& p) {
    if (p.bytes_read >= 8 * MB) stop->set();
  };
  options.stop = stop;
  options.open_device = memory_opener(image);
  options.scratch_file = false;
  options.memory_limit = 8 * MB;
  options.jobs = 1;
  EXPECT_EQ(CarvingEngine(std::move(options)).run().outcome,
            RunOutcome::stopped);
  const Bytes cut =
      read_file(fs::path(out) / "corrupted/pdf/carved_pdf_0001.pdf");
  EXPECT_TRUE(cut == Bytes(image.begin(), image.begin() + 8 * MB));
}

}  // namespace
}  // namespace salvik::test
