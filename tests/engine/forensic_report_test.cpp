// The run's report: a Digital Forensics XML document beside the files,
// whose every record matches the file it names, its log line and its bytes,
// and which stays whole when the run is stopped.
#include "engine/forensic_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/carving_engine.h"
#include "engine/digests.h"
#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t MB = 1048576;

Bytes data_file(const char* name) {
  return read_file(fs::path(__FILE__).parent_path() / "data" / name);
}

struct ReportedRun {
  std::vector<std::string> logs;
  RunOutcome outcome = RunOutcome::finished;
};

// The engine with its report, as both front ends run it; `stop_after`
// rounds, when given, a stop is asked for.
ReportedRun run_with_report(const std::string& source, const fs::path& out,
                            const Bytes& image, int stop_after = -1) {
  ReportedRun run;
  auto stop = std::make_shared<StopEvent>();
  int rounds = 0;
  EngineOptions options;
  options.source = source;
  options.out_dir = out.string();
  options.kinds = kinds_of(all_keys());
  options.on_log = [&](const LogEvent& e) { run.logs.push_back(e.text); };
  options.on_progress = [&](const Progress&) {
    if (++rounds == stop_after) stop->set();
  };
  options.stop = stop;
  options.open_device = memory_opener(image);
  options.write_report = true;
  run.outcome = CarvingEngine(std::move(options)).run().outcome;
  return run;
}

// Photos, a document and an archive in noise, and a photo cut short by
// the next one, which is corrupted: every verdict a record can carry.
Bytes card_image() {
  const Bytes photo = data_file("jpeg_restart.jpg");
  const Bytes pdf = data_file("pdf_plain.pdf");
  Bytes image = inert_noise(3001, 1);
  append(image, photo);
  append(image, inert_noise(MB, 2));
  append(image, pdf);
  append(image, inert_noise(5000, 3));
  append(image, Bytes(photo.begin(), photo.begin() + 3000));
  append(image, photo);
  append(image, inert_noise(3 * MB, 4));
  return image;
}

TEST(Digests, AreThoseOfThePublishedTestVectors) {
  const Bytes abc = bytes_of("abc");
  const Digests d = digests_of(ByteView(abc.data(), abc.size()));
  EXPECT_EQ(d.sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(d.md5, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ForensicReport, EveryCarvedFileHasItsRecordWithItsRunsAndDigests) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  // The source's name is the user's: characters XML must escape.
  const std::string source = "card & <1>.img";
  ReportedRun run = run_with_report(source, out, card_image());
  ASSERT_EQ(run.outcome, RunOutcome::finished);
  const SeenReport report = read_report(out / "report.xml");
  expect_report_matches(report, run.logs, out);
  EXPECT_EQ(report.image_filename, source);
  EXPECT_EQ(report.outcome, "done");
  std::set<std::string> verdicts;
  for (const SeenFile& f : report.files) verdicts.insert(f.verdict);
  EXPECT_EQ(verdicts, (std::set<std::string>{"valid", "corrupted"}));
}

TEST(ForensicReport, AStoppedRunLeavesAWholeReportOfWhatItWrote) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  ReportedRun run = run_with_report("card.img", out, card_image(), 1);
  ASSERT_EQ(run.outcome, RunOutcome::stopped);
  const SeenReport report = read_report(out / "report.xml");
  expect_report_matches(report, run.logs, out);
  EXPECT_EQ(report.outcome, "stopped");
}

TEST(ForensicReport, AnEarlierRunsReportIsKept) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  run_with_report("card.img", out, card_image());
  const Bytes first = read_file(out / "report.xml");
  ReportedRun second = run_with_report("card.img", out, card_image());
  EXPECT_EQ(read_file(out / "report.xml"), first);
  expect_report_matches(read_report(out / "report-2.xml"), second.logs, out);
}

}  // namespace
}  // namespace salvik::test
