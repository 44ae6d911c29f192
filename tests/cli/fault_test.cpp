// The built salvik-carve against bad outputs and odd sources, run as a child
// process: an output that fills up (a file-size limit, a full file system),
// a source device that refuses to be written, and sources and outputs that
// cannot be used at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/piece_writer.h"
#include "tests/cli/cli_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::CarverProcess;
using test::Finished;
using test::run_carver;

Bytes sample(const fs::path& under_tests) {
  Bytes data = test::read_file(fs::path(SALVIK_ENGINE_TEST_DATA) / ".." / ".." /
                               under_tests);
  EXPECT_FALSE(data.empty()) << "missing sample " << under_tests;
  return data;
}

std::string summary(const std::string& out_dir, int valid) {
  return "\nDone. " + std::to_string(valid) + " file(s) extracted to " +
         out_dir + "\n   -> Valid: " + std::to_string(valid) +
         "  |  Corrupted: 0  |  Unverifiable: 0\n";
}

std::string ok_line(const std::string& path, const Bytes& data,
                    uint64_t offset) {
  return "[OK] " + path + "  (" + format_size_ko(data.size()) + " Ko, offset " +
         std::to_string(offset) + ")\n";
}

using test::SmallFileSystem;

// Three small files, then an executable of 81 KiB that no longer fits: what
// was written before stays whole, the file that did not fit leaves nothing
// behind, and the run ends with its error line, its summary and status 1.
TEST(FullOutput, RunStopsAtTheFirstPieceThatDoesNotFitAndKeepsTheOthers) {
  const Bytes photo = sample("engine/data/jpeg_baseline.jpg");
  const Bytes pdf = sample("engine/data/pdf_plain.pdf");
  const Bytes zip = sample("engine/data/zip_with_comment.zip");
  const Bytes exe = sample("finders/data/linuxx64.efi");
  const uint64_t PHOTO_AT = 1000, PDF_AT = 9001, ZIP_AT = 20011, EXE_AT = 30017;
  Bytes image = test::inert_noise(200000, 9);
  for (auto [at, data] : {std::pair{PHOTO_AT, &photo},
                          {PDF_AT, &pdf},
                          {ZIP_AT, &zip},
                          {EXE_AT, &exe}})
    std::copy(data->begin(), data->end(), image.begin() + at);

  struct Case {
    const char* name;
    std::optional<rlim_t> file_size_limit;
    const char* file_system_size;  // or nullptr
    std::string reason;
  };
  const Case cases[] = {
      {"a file-size limit", 64 * 1024, nullptr, "File too large"},
      {"a full file system", {}, "64k", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir.path() / "card.img", image);
    const fs::path out = dir.path() / "small" / "out";
    std::optional<SmallFileSystem> small;
    if (c.file_system_size) {
      small.emplace(dir.path() / "small", c.file_system_size);
      if (!small->mounted()) {
        std::printf("[   NOTE   ] %s: cannot mount a tmpfs here\n", c.name);
        continue;
      }
    }
    Finished run = run_carver(
        {"-q", "-t", "jpg,pdf,zip,exe", dir.str("card.img"), out.string()},
        c.file_size_limit);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out,
              ok_line("valid/jpg/carved_jpg_0001.jpg", photo, PHOTO_AT) +
                  ok_line("valid/pdf/carved_pdf_0001.pdf", pdf, PDF_AT) +
                  ok_line("valid/zip/carved_zip_0001.zip", zip, ZIP_AT) +
                  "[ERROR] Cannot write valid/exe/carved_exe_0001.exe: " +
                  c.reason + "\n" + summary(out.string(), 3));
    EXPECT_EQ(
        test::carved_files_under(out),
        (std::map<std::string, Bytes>{{"valid/jpg/carved_jpg_0001.jpg", photo},
                                      {"valid/pdf/carved_pdf_0001.pdf", pdf},
                                      {"valid/zip/carved_zip_0001.zip", zip}}));
  }
}

// An ISO 9660 volume of `blocks` sectors of 2048 bytes at `at` in `image`:
// its primary volume descriptor 32 KiB in and the set terminator behind
// it; the rest of its sectors are what the image holds there.
void place_iso(Bytes& image, uint64_t at, uint32_t blocks) {
  constexpr uint32_t BLOCK = 2048;
  const uint64_t pvd = at + 32768;
  const std::string id =
      "\x01"
      "CD001\x01";
  std::copy(id.begin(), id.end(), image.begin() + static_cast<long>(pvd));
  const std::string end =
      "\xFF"
      "CD001\x01";
  std::copy(end.begin(), end.end(),
            image.begin() + static_cast<long>(pvd + BLOCK));
  for (int i = 0; i < 4; ++i) {
    image[pvd + 80 + i] = uint8_t(blocks >> (8 * i));
    image[pvd + 84 + i] = 0;
  }
  image[pvd + 128] = uint8_t(BLOCK & 0xFF);
  image[pvd + 129] = uint8_t(BLOCK >> 8);
}

// A disc image of 48 MiB pends through the scratch file in the output
// folder, on a small file system. On 80 MiB, where the scratch file takes
// 65 MiB, the image fits once but not twice: the scratch file becomes its
// file, whole, with nothing else left behind. On 40 MiB the scratch file
// cannot grow, the image pends in memory and, written from there, does not
// fit: the run ends with its error line, the photo before it stays whole,
// and neither the image nor the scratch file is left behind.
TEST(FullOutput, LongPieceFromTheScratchFileIsWrittenOnceOrLeavesNothing) {
  constexpr uint64_t MB = 1048576, BLOCK = 2048, BLOCKS = 24 * 1024;
  const Bytes photo = sample("engine/data/jpeg_baseline.jpg");
  const uint64_t PHOTO_AT = 1000, ISO_AT = 2 * MB + 3;
  Bytes image = test::inert_noise(ISO_AT + BLOCKS * BLOCK + 2 * MB, 5);
  std::copy(photo.begin(), photo.end(), image.begin() + PHOTO_AT);
  place_iso(image, ISO_AT, BLOCKS);
  const Bytes iso(image.begin() + ISO_AT,
                  image.begin() + ISO_AT + BLOCKS * BLOCK);

  test::TempDir dir;
  test::write_file(dir.path() / "disc.img", image);
  struct Case {
    const char* size;
    bool fits;
  };
  for (const Case& c : {Case{"80m", true}, Case{"40m", false}}) {
    SCOPED_TRACE(c.size);
    const fs::path mount = dir.path() / (std::string("small-") + c.size);
    SmallFileSystem small(mount, c.size);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path out = mount / "out";
    Finished run =
        run_carver({"-q", "-t", "jpg,iso", dir.str("disc.img"), out.string()});
    std::map<std::string, Bytes> expected{
        {"valid/jpg/carved_jpg_0001.jpg", photo}};
    if (c.fits) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out,
                ok_line("valid/jpg/carved_jpg_0001.jpg", photo, PHOTO_AT) +
                    ok_line("valid/iso/carved_iso_0001.iso", iso, ISO_AT) +
                    summary(out.string(), 2));
      expected["valid/iso/carved_iso_0001.iso"] = iso;
    } else {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out,
                ok_line("valid/jpg/carved_jpg_0001.jpg", photo, PHOTO_AT) +
                    "[ERROR] Cannot write valid/iso/carved_iso_0001.iso: "
                    "No space left on device\n" +
                    summary(out.string(), 1));
    }
    EXPECT_TRUE(test::carved_files_under(out) == expected);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file() && e.path().filename() != "report.xml")
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> names;
    for (const auto& [path, data] : expected)
      names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(left, names);
  }
}

// Killed in the middle of writing an 8 MiB disc image (SIGXFSZ at a 2 MiB
// file size limit, as a second Ctrl-C or a kill would end it): the photo
// before it stays whole, and no part of the image bears a recovered file's
// name. Its bytes are left under a hidden temporary name at the root.
TEST(KilledRun, LeavesNoPartOfAFileUnderAFinalName) {
  constexpr uint64_t MB = 1048576, BLOCK = 2048, BLOCKS = 4096;
  const Bytes photo = sample("engine/data/jpeg_baseline.jpg");
  const uint64_t PHOTO_AT = 1000, ISO_AT = MB + 3;
  Bytes image = test::inert_noise(ISO_AT + BLOCKS * BLOCK + MB, 6);
  std::copy(photo.begin(), photo.end(), image.begin() + PHOTO_AT);
  place_iso(image, ISO_AT, BLOCKS);

  test::TempDir dir;
  test::write_file(dir.path() / "disc.img", image);
  const fs::path out = dir.path() / "out";
  test::CarverProcess child(
      {"-q", "-t", "jpg,iso", dir.str("disc.img"), out.string()}, 2 * MB, true);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), -1) << "the child was to die by SIGXFSZ";
  std::map<std::string, Bytes> named;
  for (const auto& [path, data] : test::carved_files_under(out))
    if (path[0] != '.') named[path] = data;
  EXPECT_EQ(
      named,
      (std::map<std::string, Bytes>{{"valid/jpg/carved_jpg_0001.jpg", photo}}));
}

std::string first_line_of(const std::string& command) {
  std::string line;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, p)) line = buf;
    ::pclose(p);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A loop device that the kernel holds read-only, as a write-blocked card
// reader does: every write to it fails.
class ReadOnlyLoopDevice {
 public:
  explicit ReadOnlyLoopDevice(const fs::path& image) {
    if (::geteuid() != 0) return;
    path_ =
        first_line_of("losetup --read-only --find --show " + image.string());
    struct stat st;
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode))
      path_.clear();
  }
  ~ReadOnlyLoopDevice() {
    if (!path_.empty())
      std::system(("losetup --detach " + path_ + " 2>/dev/null").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SourceDeviceOnHost, ReadOnlyDeviceIsCarvedAndItsImageLeftAsItWas) {
  test::TempDir dir;
  const Bytes photo = sample("engine/data/jpeg_progressive.jpg");
  Bytes image = test::inert_noise(2 * 1048576, 4);
  std::copy(photo.begin(), photo.end(), image.begin() + 1048576 - 700);
  const fs::path card = dir.path() / "card.img";
  test::write_file(card, image);
  struct stat before {};
  ASSERT_EQ(::stat(card.c_str(), &before), 0);
  ReadOnlyLoopDevice loop(card);
  if (loop.path().empty())
    GTEST_SKIP() << "cannot attach a loop device (needs root and losetup)";

  const std::string out = dir.str("out");
  Finished run = run_carver({"-q", "-t", "jpg", loop.path(), out});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            ok_line("valid/jpg/carved_jpg_0001.jpg", photo, 1048576 - 700) +
                summary(out, 1));
  struct stat after {};
  ASSERT_EQ(::stat(card.c_str(), &after), 0);
  EXPECT_EQ(test::read_file(card), image);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The access mode of the descriptors through which process `pid` holds
// `path` open.
std::vector<int> access_modes(pid_t pid, const fs::path& path) {
  std::vector<int> modes;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) != path) continue;
    std::ifstream info(proc / "fdinfo" / fd.path().filename());
    std::string key, octal;
    while (info >> key)
      if (key == "flags:" && info >> octal)
        modes.push_back(std::stoi(octal, nullptr, 8) & O_ACCMODE);
  }
  return modes;
}

// Opens the writing end of the FIFO `path` once a reader holds it; -1 if
// none comes within the time a broken carver is given.
int open_when_read(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + test::GIVE_UP_AFTER;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    ::usleep(10000);
  }
  return -1;
}

// Writes `data` into the non-blocking `fd` as fast as its reader takes it;
// false if the reader has not taken it all after `limit`.
bool write_all_within(int fd, const Bytes& data, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t done = 0;
  while (done < data.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return false;
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return true;
}

// A FIFO stands in for the source: the carver's open of it waits until the
// test opens the other end, and the test then sees how the carver holds it.
TEST(SourceDevice, IsOpenedForReadingOnly) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "card";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CarverProcess carver({"-q", fifo.string(), dir.str("out")});
  ASSERT_TRUE(carver.started());
  const int writer = open_when_read(fifo);
  ASSERT_GE(writer, 0);
  // The reader counts as one while its open still waits: its descriptor
  // comes a moment later.
  std::vector<int> modes;
  for (int tries = 0; modes.empty() && tries < 1000; ++tries) {
    modes = access_modes(carver.pid(), fifo);
    if (modes.empty()) ::usleep(10000);
  }
  EXPECT_EQ(modes, std::vector<int>{O_RDONLY});
  ::close(writer);
  carver.interrupt();
  carver.wait();
}

TEST(SourceDevice, PipeIsReadToItsEnd) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "card";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes photo = sample("engine/data/jpeg_progressive.jpg");
  Bytes image = test::inert_noise(1048576 + 5000, 8);
  std::copy(photo.begin(), photo.end(), image.begin() + 1048576 - 100);
  const std::string out = dir.str("out");
  CarverProcess carver({"-q", "-t", "jpg", fifo.string(), out});
  const int writer = open_when_read(fifo);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(write_all_within(writer, image, std::chrono::seconds(20)))
      << "the carver stopped reading its source";
  ::close(writer);
  EXPECT_EQ(carver.wait(std::chrono::seconds(20)), 0) << carver.err();
  EXPECT_EQ(carver.out(),
            ok_line("valid/jpg/carved_jpg_0001.jpg", photo, 1048576 - 100) +
                summary(out, 1));
}

// Sources that hold no file and paths that cannot be used: each run says so
// in its own words and ends with the status that tells it.
TEST(OddPaths, EachRunEndsWithTheLinesAndStatusItsPathsCallFor) {
  test::TempDir dir;
  const Bytes photo = sample("engine/data/jpeg_restart.jpg");
  Bytes image = test::inert_noise(5000, 3);
  test::append(image, photo);
  test::write_file(dir.path() / "empty.img", {});
  test::write_file(dir.path() / "short.img", test::bytes_of("\xFF\xD8"));
  test::write_file(dir.path() / "a file", test::bytes_of("in the way"));
  fs::create_directories(dir.path() / "Carte mémoire");
  test::write_file(dir.path() / "Carte mémoire" / "image ñ 1.img", image);

  struct Case {
    const char* name;
    std::string source, out_dir;
    int status;
    std::string out;  // what standard output is, or begins with
    bool exact;
  };
  const std::string unicode_out = dir.str("Récupération des données");
  const Case cases[] = {
      {"empty source", dir.str("empty.img"), dir.str("out1"), 0,
       summary(dir.str("out1"), 0), true},
      {"source shorter than a header", dir.str("short.img"), dir.str("out2"), 0,
       summary(dir.str("out2"), 0), true},
      {"directory as source", dir.str(), dir.str("out3"), 1,
       "[ERROR] Unable to open " + dir.str() + ": Is a directory\n", true},
      {"output path that is a file", dir.str("short.img"), dir.str("a file"), 1,
       "[ERROR] Cannot write " + dir.str("a file") + ": ", false},
      {"spaces and non-ASCII letters",
       (dir.path() / "Carte mémoire" / "image ñ 1.img").string(), unicode_out,
       0,
       ok_line("valid/jpg/carved_jpg_0001.jpg", photo, 5000) +
           summary(unicode_out, 1),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished run = run_carver({"-q", c.source, c.out_dir});
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.exact)
      EXPECT_EQ(run.out, c.out);
    else
      EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
  }
  EXPECT_EQ(test::read_file(dir.path() / "a file"),
            test::bytes_of("in the way"));
  EXPECT_EQ(
      test::read_file(fs::path(unicode_out) / "valid/jpg/carved_jpg_0001.jpg"),
      photo);
}

}  // namespace
}  // namespace salvik
