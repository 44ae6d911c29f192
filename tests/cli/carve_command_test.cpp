#include "cli/carve_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/carve_options.h"
#include "engine/raw_device.h"
#include "platform/source_device.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

Bytes sample(const char* name) {
  Bytes data = test::read_file(fs::path(SALVIK_ENGINE_TEST_DATA) / name);
  EXPECT_FALSE(data.empty()) << "missing sample " << name;
  return data;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome carve(std::vector<std::string> args, const CarveEnvironment& env = {}) {
  args.insert(args.begin(), "salvik-carve");
  std::ostringstream out, err;
  int status = carve_main(args, out, err, env);
  return {status, out.str(), err.str()};
}

// A 2 MiB image: a camera photo, a PDF and a ZIP archive at odd offsets
// between noise, the PDF and the ZIP in the second round.
struct Image {
  test::TempDir dir;
  Bytes photo = sample("jpeg_exif_thumbnail.jpg");
  Bytes pdf = sample("pdf_plain.pdf");
  Bytes zip = sample("zip_with_comment.zip");
  std::string path = dir.str("card.img");

  Image() {
    Bytes image = test::inert_noise(1001, 1);
    test::append(image, photo);
    test::append(image, test::inert_noise(1048576 + 333, 2));
    test::append(image, pdf);
    test::append(image, test::inert_noise(4097, 3));
    test::append(image, zip);
    test::append(image, test::inert_noise(2 * 1048576 - image.size(), 4));
    test::write_file(path, image);
  }
};

TEST(CarveCommand, PrintsTheEngineLinesExactlyAndExitsZero) {
  Image image;
  const std::string out_dir = image.dir.str("recovered");
  Outcome run = carve({"-q", "-t", "jpg,pdf,zip", image.path, out_dir});
  EXPECT_EQ(run.status, EXIT_DONE) << run.err;
  EXPECT_EQ(run.err, "");

  // The same run straight through the engine, into the same folder once
  // emptied, gives the lines the carver must have printed.
  std::map<std::string, Bytes> files = test::carved_files_under(out_dir);
  fs::remove_all(out_dir);
  test::RunRecord engine =
      test::run_engine(image.path, out_dir, {"jpg", "pdf", "zip"});
  std::string expected;
  for (const std::string& line : engine.logs) expected += line + "\n";
  EXPECT_EQ(run.out, expected);

  // Each piece came out whole (the photo's thumbnail, a JPEG of its own,
  // makes a fourth), and the summary closes the output.
  EXPECT_EQ(files["valid/jpg/carved_jpg_0001.jpg"], image.photo);
  EXPECT_EQ(files["valid/pdf/carved_pdf_0001.pdf"], image.pdf);
  EXPECT_EQ(files["valid/zip/carved_zip_0001.zip"], image.zip);
  EXPECT_EQ(files.size(), 4u);
  const std::string summary = "\nDone. 4 file(s) extracted to " + out_dir +
                              "\n   -> Valid: 4  |  Corrupted: 0  |  "
                              "Unverifiable: 0\n";
  ASSERT_GE(run.out.size(), summary.size());
  EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary);
}

TEST(CarveCommand, ProgressAndNoticesGoToStandardErrorUnlessQuiet) {
  Image image;
  double now = 0;
  CarveEnvironment env;
  // Each look at the clock is ten seconds later: every report is due.
  env.clock = [&] { return now += 10; };

  Outcome loud = carve({image.path, image.dir.str("a")}, env);
  EXPECT_EQ(loud.status, EXIT_DONE);
  EXPECT_TRUE(loud.err.starts_with("Reading " + image.path +
                                   " (2.0 MiB) into " + image.dir.str("a") +
                                   "; Ctrl-C stops.\n"))
      << loud.err;
  EXPECT_NE(loud.err.find(" / 2.0 MiB ("), std::string::npos) << loud.err;
  EXPECT_EQ(loud.err.find('\r'), std::string::npos);  // not a terminal

  Outcome quiet = carve({"--quiet", image.path, image.dir.str("b")}, env);
  EXPECT_EQ(quiet.status, EXIT_DONE);
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("[OK] "), std::string::npos);
}

TEST(CarveCommand, TerminalProgressIsTakenAwayBeforeEachLogLine) {
  Image image;
  double now = 0;
  CarveEnvironment env;
  env.progress_on_terminal = true;
  env.clock = [&] { return now += 1; };
  std::ostringstream out, err;
  ASSERT_EQ(carve_main(
                {"salvik-carve", "-t", "pdf", image.path, image.dir.str("out")},
                out, err, env),
            EXIT_DONE);
  // Rounds draw the line; the pdf piece's line, and later the summary, clear
  // it; the done report finds it cleared, so the display ends blank.
  const std::string text = err.str();
  const size_t first = text.find("\r1.0 / 2.0 MiB (50.0%), 0 files, ");
  const size_t cleared = text.find("\x1b[K\r\x1b[K", first);
  const size_t second =
      text.find("\r2.0 / 2.0 MiB (100.0%), 1 file, ", cleared);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(cleared, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;
  EXPECT_EQ(out.str().find("[OK] "), 0u);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);  // the start line
}

TEST(CarveCommand, SourceThatCannotBeOpenedExitsOne) {
  test::TempDir dir;
  const std::string missing = dir.str("no-such-card.img");
  Outcome run = carve({"-q", missing, dir.str("out")});
  EXPECT_EQ(run.status, EXIT_RUN_FAILED);
  // The reason is the system's own ("No such file or directory" here).
  const std::string reason = open_raw_device(missing).error;
  ASSERT_FALSE(reason.empty());
  const std::string error =
      "[ERROR] Unable to open " + missing + ": " + reason + "\n";
  EXPECT_EQ(run.out, error);
  // Standard output may be hidden in a script; the error shows all the same,
  // and no empty output folder is left behind.
  EXPECT_EQ(run.err, error);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(CarveCommand, ErrorLineIsShownOnceWhereBothOutputsShareATerminal) {
  test::TempDir dir;
  CarveEnvironment env;
  env.outputs_share_a_terminal = true;
  Outcome run = carve({"-q", dir.str("none.img"), dir.str("out")}, env);
  EXPECT_EQ(run.status, EXIT_RUN_FAILED);
  EXPECT_NE(run.out.find("[ERROR] Unable to open "), std::string::npos);
  EXPECT_EQ(run.err, "");
}

// An output stream that takes `room` bytes and then fails, as a pipe whose
// reader has gone does.
class FailingAfter : public std::streambuf {
 public:
  explicit FailingAfter(size_t room) : room_(room) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (taken.size() >= room_) return traits_type::eof();
    taken.push_back(static_cast<char>(c));
    return c;
  }

 private:
  size_t room_;
};

TEST(CarveCommand, ClosedStandardOutputNeverStopsTheRecovery) {
  Image image;
  const std::string out_dir = image.dir.str("out");
  FailingAfter closes_early(10);
  std::ostream out(&closes_early);
  std::ostringstream err;
  int status = carve_main({"salvik-carve", "-q", image.path, out_dir}, out, err,
                          CarveEnvironment{});
  EXPECT_EQ(status, EXIT_LOG_LOST);
  EXPECT_EQ(
      test::read_file(fs::path(out_dir) / "valid/jpg/carved_jpg_0001.jpg"),
      image.photo);
  EXPECT_EQ(
      test::read_file(fs::path(out_dir) / "valid/pdf/carved_pdf_0001.pdf"),
      image.pdf);
  EXPECT_EQ(
      test::read_file(fs::path(out_dir) / "valid/zip/carved_zip_0001.zip"),
      image.zip);
  // Told once, naming where the files are.
  const std::string text = err.str();
  EXPECT_NE(text.find("the log can no longer be written to standard output; "
                      "the recovery goes on, and its files are kept in " +
                      out_dir + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("no longer"), text.rfind("no longer"));
}

TEST(CarveCommand, FailedWriteExitsOne) {
  Image image;
  // A file where the carver needs the verdict folder "valid".
  const std::string out_dir = image.dir.str("out");
  fs::create_directories(out_dir);
  test::write_file(fs::path(out_dir) / "valid", test::bytes_of("in the way"));
  Outcome run = carve({"-q", "-t", "jpg", image.path, out_dir});
  EXPECT_EQ(run.status, EXIT_RUN_FAILED);
  EXPECT_NE(run.out.find("[ERROR] Cannot write "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nDone. 0 file(s) extracted to "), std::string::npos);
}

TEST(CarveCommand, StopRequestedEndsWithSummaryAndExit130) {
  Image image;
  CarveEnvironment env;
  bool armed_quietly = false;
  env.catch_interrupts = [&](bool announce) { armed_quietly = !announce; };
  env.stop_requested = [] { return true; };
  Outcome run = carve({"-q", image.path, image.dir.str("out")}, env);
  EXPECT_TRUE(armed_quietly);
  EXPECT_EQ(run.status, EXIT_INTERRUPTED);
  // Stopped before the first round: nothing read, nothing carved.
  EXPECT_EQ(run.out, "\nDone. 0 file(s) extracted to " + image.dir.str("out") +
                         "\n   -> Valid: 0  |  Corrupted: 0  |  "
                         "Unverifiable: 0\n");
}

TEST(CarveCommand, RefusesAnOutdirOnTheSourceBeforeTouchingAnything) {
  Image image;
  CarveEnvironment env;
  std::string asked_source, asked_folder;
  env.output_on_source = [&](const std::string& source,
                             const std::string& folder) {
    asked_source = source;
    asked_folder = folder;
    return true;
  };
  bool armed = false;
  env.catch_interrupts = [&](bool) { armed = true; };
  const std::string out_dir = image.dir.str("out");
  Outcome run = carve({image.path, out_dir}, env);
  EXPECT_EQ(run.status, EXIT_USAGE);
  EXPECT_EQ(asked_source, image.path);
  EXPECT_EQ(asked_folder, out_dir);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("refusing to write into " + out_dir + ": it lies on " +
                         image.path),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("overwrite"), std::string::npos);
  EXPECT_FALSE(fs::exists(out_dir));
  EXPECT_FALSE(armed);
}

TEST(CarveCommand, ImageFileBesideTheOutdirIsNeverRefused) {
  Image image;
  EXPECT_FALSE(output_on_source_device(image.path, image.dir.str()));
  EXPECT_FALSE(output_on_source_device(image.path, image.dir.str("new/out")));
}

TEST(CarveCommand, UsageErrorsRunNothing) {
  Image image;
  const std::string out_dir = image.dir.str("out");
  Outcome run = carve({"-t", "jpg,nosuchkind", image.path, out_dir});
  EXPECT_EQ(run.status, EXIT_USAGE);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(out_dir));
}

}  // namespace
}  // namespace salvik
