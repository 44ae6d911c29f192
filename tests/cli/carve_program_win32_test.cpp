// The built salvik-carve.exe run as a child process: its exit statuses,
// paths beyond the system's code page on its command line and in its
// output, a reader that goes away, and Ctrl-Break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/utf8_path.h"
#include "tests/cli/cli_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;
using test::CarverProcess;

// A whole PDF: one object at 9, the xref table at 30 that lists it.
constexpr char PDF[] =
    "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"
    "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
    "trailer\n<< /Size 2 >>\nstartxref\n30\n%%EOF\n";

test::Bytes card_with_pdfs(int files) {
  test::Bytes image;
  for (int i = 0; i < files; ++i) {
    test::append(image, test::inert_noise(3000 + i, i + 1));
    test::append(image, PDF);
  }
  test::append(image, test::inert_noise(5000, 99));
  return image;
}

std::string summary(const std::string& out_dir, int found) {
  return "\nDone. " + std::to_string(found) + " file(s) extracted to " +
         out_dir + "\n   -> Valid: " + std::to_string(found) +
         "  |  Corrupted: 0  |  Unverifiable: 0\n";
}

TEST(CarveProgram, ExitStatusTellsDoneFailedAndUsage) {
  test::TempDir dir;
  test::write_file(dir.path() / "card.img", card_with_pdfs(1));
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
      // A pipe has no name that a raw read could open here.
      {"standard input", {"-q", "-", dir.str("o")}, 2, ""},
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

// Names no single-byte code page holds reach the carver whole, and its
// output carries them as UTF-8 bytes with '\n' line ends, as elsewhere.
TEST(CarveProgram, PathsBeyondTheCodePageAreCarvedAndPrintedAsUtf8) {
  test::TempDir dir;
  const std::string folder = path_text(dir.path()) +
                             "\\r\xC3\xA9"
                             "cup \xE2\x9C\x93";
  const std::string image = folder + "\\carte \xCE\xB1\xCE\xB2.img";
  const std::string out_dir = folder + "\\sortie \xE6\x97\xA5";
  fs::create_directories(utf8_path(folder));
  {
    const test::Bytes card = card_with_pdfs(2);
    std::ofstream(utf8_path(image), std::ios::binary)
        .write(reinterpret_cast<const char*>(card.data()),
               static_cast<std::streamsize>(card.size()));
  }
  CarverProcess child({"-q", image, out_dir});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0) << child.err();
  const std::string out = child.out();
  EXPECT_NE(out.find("[OK] valid/pdf/carved_pdf_0002.pdf"), std::string::npos)
      << out;
  EXPECT_NE(out.find(summary(out_dir, 2)), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_TRUE(fs::is_regular_file(utf8_path(out_dir) / "valid" / "pdf" /
                                  "carved_pdf_0001.pdf"));
  EXPECT_TRUE(fs::is_regular_file(utf8_path(out_dir) / "report.xml"));
}

// An Expert Witness image in segments, which scripts/test-windows.sh makes
// with Linux's ewfacquire (there is none for Windows here) and names in
// SALVIK_EWF_FOLDER: "Fotos ÄÖÜ 写真/card.E01" to card.E04, one PDF inside.
// Its path is given with letters beyond the code page, and with '/'.
TEST(CarveProgram, ExpertWitnessImageOpensByAnyNameAndSeparator) {
  const char* folder = std::getenv("SALVIK_EWF_FOLDER");
  if (!folder || !*folder)
    GTEST_SKIP() << "no Expert Witness image named in SALVIK_EWF_FOLDER";
  std::string slashed = std::string(folder) +
                        "/Fotos \xC3\x84\xC3\x96\xC3\x9C "
                        "\xE5\x86\x99\xE7\x9C\x9F/card.E01";
  std::string backslashed = slashed;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  test::TempDir dir;
  for (const std::string& image : {slashed, backslashed}) {
    SCOPED_TRACE(image);
    const std::string out_dir = dir.str(std::to_string(image[2] == '/'));
    CarverProcess child({"-q", "-t", "pdf", image, out_dir});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0) << child.out() << child.err();
    EXPECT_TRUE(fs::is_regular_file(utf8_path(out_dir) / "valid" / "pdf" /
                                    "carved_pdf_0001.pdf"))
        << child.out();
  }
}

TEST(CarveProgram, StandardOutputClosedByItsReaderLeavesTheRecoveryWhole) {
  test::TempDir dir;
  const int FILES = 40;  // many log lines meet the closed pipe
  test::write_file(dir.path() / "card.img", card_with_pdfs(FILES));
  const std::string out_dir = dir.str("out");

  CarverProcess child({"-q", dir.str("card.img"), out_dir},
                      /*stdout_closed=*/true);
  ASSERT_TRUE(child.started());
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

// Ctrl-Break, which a console sends to a process group as it sends Ctrl-C:
// the scan stops, sweeps what it holds and prints its summary, status 130.
TEST(CarveProgram, CtrlBreakSweepsAndSummarisesThenExits130) {
  test::TempDir dir;
  // 4 GiB, too long to finish before the event comes. Not every file
  // system makes it sparse (Wine's allocates it whole), so a drive without
  // the room skips the test rather than fail it.
  const fs::path image = dir.path() / "huge.img";
  std::ofstream(image).close();
  std::error_code no_room;
  fs::resize_file(image, uint64_t{4} << 30, no_room);
  if (no_room)
    GTEST_SKIP() << "no room for a 4 GiB image here: " << no_room.message();
  const std::string out_dir = dir.str("out");
  CarverProcess child({dir.str("huge.img"), out_dir});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_stderr("Ctrl-C stops.\n")) << child.err();
  if (!child.interrupt())
    GTEST_SKIP() << "this test has no console to send Ctrl-Break through";
  EXPECT_EQ(child.wait(), 130) << child.err();
  EXPECT_EQ(child.out(), summary(out_dir, 0));
  EXPECT_NE(child.err().find("press Ctrl-C again to quit at once"),
            std::string::npos)
      << child.err();
}

}  // namespace
}  // namespace salvik
