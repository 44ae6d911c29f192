// The built salvik-carve run as a child process: what only a real process
// shows, its exit statuses and its answer to Ctrl-C.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "tests/cli/cli_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;
using test::CarverProcess;

std::string summary(const std::string& out_dir, int found) {
  return "\nDone. " + std::to_string(found) + " file(s) extracted to " +
         out_dir + "\n   -> Valid: " + std::to_string(found) +
         "  |  Corrupted: 0  |  Unverifiable: 0\n";
}

// 64 GiB, sparse so that it takes no room, and far too long to finish
// before a signal comes.
fs::path huge_image(const test::TempDir& dir) {
  const fs::path image = dir.path() / "huge.img";
  std::ofstream(image).close();
  fs::resize_file(image, uint64_t{64} << 30);
  return image;
}

TEST(CarveProgram, ExitStatusTellsDoneFailedAndUsage) {
  test::TempDir dir;
  test::Bytes image = test::inert_noise(3000, 5);
  // A whole PDF: one object at 9, the xref table at 30 that lists it.
  test::append(image,
               "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"
               "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
               "trailer\n<< /Size 2 >>\nstartxref\n30\n%%EOF\n");
  test::append(image, test::inert_noise(5000, 6));
  test::write_file(dir.path() / "card.img", image);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output must hold
  };
  const Case cases[] = {
      {"done",
       {"-q", dir.str("card.img"), dir.str("out")},
       0,
       "[OK] valid/pdf/carved_pdf_0001.pdf"},
      {"source missing",
       {"-q", dir.str("none.img"), dir.str("out2")},
       1,
       "[ERROR] Unable to open " + dir.str("none.img") + ": "},
      {"unknown type",
       {"-t", "nosuchkind", dir.str("card.img"), dir.str("o")},
       2,
       ""},
      {"no outdir", {dir.str("card.img")}, 2, ""},
      {"version", {"--version"}, 0, "salvik-carve "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CarverProcess child(c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), c.status) << child.err();
    EXPECT_NE(child.out().find(c.out), std::string::npos) << child.out();
  }
}

// Ctrl-C, or SIGTERM as kill and service managers send it: the scan stops,
// sweeps what it holds and prints its summary, and the status tells which.
TEST(CarveProgram, StopRequestSweepsAndSummarisesThenExitsWithItsStatus) {
  const struct {
    const char* name;
    int signal;
    int status;
    const char* notice;
  } cases[] = {
      {"Ctrl-C", SIGINT, 130, "press Ctrl-C again to quit at once"},
      {"SIGTERM", SIGTERM, 143, "a second request quits at once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path image = huge_image(dir);
    const std::string out_dir = dir.str("out");
    CarverProcess child({image.string(), out_dir});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_stderr("Ctrl-C stops.\n")) << child.err();
    ::kill(child.pid(), c.signal);
    EXPECT_EQ(child.wait(), c.status) << child.err();
    EXPECT_EQ(child.out(), summary(out_dir, 0));
    EXPECT_NE(child.err().find(c.notice), std::string::npos) << child.err();
  }
}

TEST(CarveProgram, StandardOutputClosedByItsReaderLeavesTheRecoveryWhole) {
  test::TempDir dir;
  // Many small files, so that many log lines meet the closed pipe.
  const std::string pdf =
      "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"
      "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
      "trailer\n<< /Size 2 >>\nstartxref\n30\n%%EOF\n";
  test::Bytes image;
  const int FILES = 40;
  for (int i = 0; i < FILES; ++i) {
    test::append(image, test::inert_noise(3000 + i, i + 1));
    test::append(image, pdf);
  }
  test::write_file(dir.path() / "card.img", image);
  const std::string out_dir = dir.str("out");

  CarverProcess child({"-q", dir.str("card.img"), out_dir});
  ASSERT_TRUE(child.started());
  child.close_stdout();
  EXPECT_EQ(child.wait(), 3) << child.err();
  EXPECT_NE(child.err().find("the recovery goes on"), std::string::npos)
      << child.err();
  int carved = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(out_dir) / "valid/pdf")) {
    (void)entry;
    ++carved;
  }
  EXPECT_EQ(carved, FILES);
}

// `cat card.img | salvik-carve - out`: standard input is the source, read
// to its end.
TEST(CarveProgram, DashReadsTheSourceFromStandardInput) {
  test::TempDir dir;
  const test::Bytes photo =
      test::read_file(fs::path(SALVIK_ENGINE_TEST_DATA) / "jpeg_restart.jpg");
  test::Bytes image = test::inert_noise(3000, 5);
  test::append(image, photo);
  test::append(image, test::inert_noise(5000, 6));
  test::write_file(dir.path() / "card.img", image);
  const std::string out_dir = dir.str("out");
  const std::string command = "cat '" + dir.str("card.img") + "' | '" +
                              SALVIK_CARVE_PROGRAM + "' -q - '" + out_dir +
                              "' >'" + dir.str("log") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(
      test::read_file(fs::path(out_dir) / "valid/jpg/carved_jpg_0001.jpg"),
      photo);
}

TEST(CarveProgram, SecondCtrlCEndsTheProcessAtOnce) {
  test::TempDir dir;
  // Opening a pipe that nobody writes blocks: the scan cannot reach the
  // end of a round, where the first Ctrl-C would stop it.
  const std::string fifo = dir.str("stuck");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  CarverProcess child({fifo, dir.str("out")});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_stderr("Ctrl-C stops.\n")) << child.err();
  child.interrupt();
  ASSERT_TRUE(child.wait_for_stderr("press Ctrl-C again")) << child.err();
  child.interrupt();
  EXPECT_EQ(child.wait(), 130) << child.err();
  EXPECT_EQ(child.out(), "");  // no summary: the engine never finished
}

}  // namespace
}  // namespace salvik
