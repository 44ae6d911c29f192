// Helpers shared by the tests of every folder: scratch folders, images
// built in memory, a run of the engine with its reports recorded, what the
// machine has installed, verdicts by name in failures, and forensic images
// of a test medium.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/carving_engine.h"
#include "engine/utf8_path.h"
#include "finders/kinds.h"

namespace salvik {

// Names the outcome in a failed expectation.
inline void PrintTo(RunOutcome outcome, std::ostream* os) {
  switch (outcome) {
    case RunOutcome::finished:
      *os << "finished";
      return;
    case RunOutcome::stopped:
      *os << "stopped";
      return;
    case RunOutcome::source_not_opened:
      *os << "source_not_opened";
      return;
    case RunOutcome::source_gone:
      *os << "source_gone";
      return;
    case RunOutcome::write_failed:
      *os << "write_failed";
      return;
    case RunOutcome::out_of_memory:
      *os << "out_of_memory";
      return;
  }
  *os << "RunOutcome(" << static_cast<int>(outcome) << ")";
}

}  // namespace salvik

namespace salvik::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}
inline void append(Bytes& to, std::string_view more) {
  to.insert(to.end(), more.begin(), more.end());
}

/// Filler that cannot hold any header or footer of the table: every byte
/// lies in 80..BF, and every signature holds an ASCII byte or FF.
inline Bytes inert_noise(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(0x80 | (rng() & 0x3F));
  return out;
}

/// A file to hide in an image at `offset`.
struct Placed {
  uint64_t offset;
  Bytes data;
};

/// An image of inert noise with `parts` written into it.
inline Bytes image_of(uint64_t size, const std::vector<Placed>& parts,
                      uint32_t seed = 7) {
  Bytes image = inert_noise(size, seed);
  for (const Placed& p : parts)
    std::copy(p.data.begin(), p.data.end(),
              image.begin() + static_cast<ptrdiff_t>(p.offset));
  return image;
}

/// A folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("salvik_test_" + std::to_string(std::random_device{}()) + "_" +
             std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  /// The folder, or `child` inside it, as UTF-8 text, as the engine takes
  /// paths on every system.
  std::string str(std::string_view child = {}) const {
    return path_text(child.empty() ? path_ : path_ / utf8_path(child));
  }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

/// Every file under `root`, by its path relative to `root` with '/'.
inline std::map<std::string, Bytes> files_under(
    const std::filesystem::path& root);

/// The files under `root` but the run's report at its top.
inline std::map<std::string, Bytes> carved_files_under(
    const std::filesystem::path& root) {
  std::map<std::string, Bytes> files = files_under(root);
  files.erase("report.xml");
  return files;
}

inline std::map<std::string, Bytes> files_under(
    const std::filesystem::path& root) {
  std::map<std::string, Bytes> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[e.path().lexically_relative(root).generic_string()] =
          read_file(e.path());
  return out;
}

/// A source held in memory, with faults to order: stretches that cannot be
/// read, a point where the device goes away, reads shorter than asked.
class MemoryDevice final : public RawDevice {
 public:
  struct Faults {
    std::vector<std::pair<uint64_t, uint64_t>> bad;  // [begin, end) stretches
    uint64_t gone_at = UINT64_MAX;  // reads at or past this fail for good
    size_t max_read = SIZE_MAX;     // longest answer to one read
  };

  MemoryDevice(Bytes data, Faults faults, int* reads = nullptr)
      : data_(std::move(data)), faults_(std::move(faults)), reads_(reads) {}

  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    const uint64_t kept = pos_;
    pos_ = offset;
    ReadResult r = read(dst, count);
    pos_ = kept;
    return r;
  }
  ReadResult read(uint8_t* dst, size_t count) override {
    if (reads_) ++*reads_;
    if (pos_ >= faults_.gone_at)
      return {ReadResult::Status::gone, 0, "No such device"};
    uint64_t end = std::min<uint64_t>(pos_ + std::min(count, faults_.max_read),
                                      data_.size());
    end = std::min(end, faults_.gone_at);
    for (auto [b, e] : faults_.bad)
      if (b < end && e > pos_)
        return {ReadResult::Status::bad_data, 0, "Input/output error"};
    if (pos_ >= end) return {ReadResult::Status::ok, 0, {}};
    std::copy(data_.begin() + static_cast<ptrdiff_t>(pos_),
              data_.begin() + static_cast<ptrdiff_t>(end), dst);
    size_t n = static_cast<size_t>(end - pos_);
    pos_ = end;
    return {ReadResult::Status::ok, n, {}};
  }
  void skip(uint64_t count) override { pos_ += count; }
  bool seekable() const override { return true; }
  void rewind(uint64_t count) override { pos_ -= count; }
  void close() override { closed_ = true; }
  std::optional<uint64_t> size() const override { return data_.size(); }

 private:
  Bytes data_;
  Faults faults_;
  int* reads_;
  uint64_t pos_ = 0;
  bool closed_ = false;
};

inline DeviceOpener memory_opener(Bytes data, MemoryDevice::Faults faults = {},
                                  int* reads = nullptr) {
  return [=](const std::string&) {
    return OpenResult{std::make_unique<MemoryDevice>(data, faults, reads), {}};
  };
}

/// What one run of the engine reported, in order.
struct RunRecord {
  std::vector<std::string> logs;
  std::vector<LogEvent> events;  // the same lines, as the engine sent them
  std::vector<Progress> progress;
  // Log lines and progress reports interleaved as they came: "log:..." or
  // "progress".
  std::vector<std::string> sequence;
  RunResult result;
  RunOutcome outcome = RunOutcome::finished;
  uint64_t total_found = 0;

  std::vector<double> mb_scanned() const {
    std::vector<double> out;
    for (const Progress& p : progress)
      if (p.phase == Phase::scanning)
        out.push_back(static_cast<double>(p.bytes_read) / MiB);
    return out;
  }
  uint64_t count(CarveStatus verdict) const { return result.filed.of(verdict); }
};

inline std::vector<std::string> all_keys() {
  std::vector<std::string> keys;
  for (const SignatureRow& row : SIGNATURES) keys.emplace_back(row.key);
  return keys;
}

/// The kinds of `keys`, in table order, as a front end chooses them.
inline std::vector<const Kind*> kinds_of(const std::vector<std::string>& keys) {
  std::vector<const Kind*> kinds;
  for (const Kind& kind : KINDS)
    if (std::find(keys.begin(), keys.end(), kind.key()) != keys.end())
      kinds.push_back(&kind);
  return kinds;
}

/// Options for a run of `source` into `out` with callbacks that record
/// into `rec`.
inline EngineOptions recording_options(const std::string& source,
                                       const std::string& out,
                                       const std::vector<std::string>& keys,
                                       RunRecord& rec) {
  EngineOptions options;
  options.source = source;
  options.out_dir = out;
  options.kinds = kinds_of(keys);
  options.on_log = [&rec](const LogEvent& e) {
    rec.logs.push_back(e.text);
    rec.events.push_back(e);
    rec.sequence.push_back("log:" + e.text);
  };
  options.on_progress = [&rec](const Progress& p) {
    rec.progress.push_back(p);
    rec.sequence.push_back("progress");
  };
  return options;
}

/// Runs `options` and records its result in `rec`.
inline RunRecord& run_recorded(EngineOptions options, RunRecord& rec) {
  rec.result = CarvingEngine(std::move(options)).run();
  rec.outcome = rec.result.outcome;
  rec.total_found = rec.result.filed.total();
  return rec;
}

inline RunRecord run_engine(const std::string& source, const std::string& out,
                            std::vector<std::string> keys = all_keys(),
                            DeviceOpener opener = open_raw_device,
                            std::shared_ptr<StopEvent> stop = nullptr,
                            bool reference_search = false, unsigned jobs = 0) {
  RunRecord rec;
  EngineOptions options = recording_options(source, out, keys, rec);
  options.open_device = std::move(opener);
  options.stop = std::move(stop);
  options.reference_search = reference_search;
  options.jobs = jobs;
  run_recorded(std::move(options), rec);
  return rec;
}

}  // namespace salvik::test

// What a test finds installed on the machine it runs on. Tests that use such
// programs or files carry "OnHost" in their suite's name, which gives them
// the host_files label in CTest, and skip with the reason when what they
// need is missing.

namespace salvik::test {

/// The program `name` as a shell would find it along PATH; empty when no
/// folder of PATH holds an executable file of that name.
inline std::filesystem::path find_program(std::string_view name) {
  namespace fs = std::filesystem;
  const char* path = std::getenv("PATH");
  if (!path) return {};
  constexpr fs::perms ANY_EXEC =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const std::string_view folders = path;
  for (size_t start = 0;;) {
    const size_t colon = folders.find(':', start);
    const std::string_view folder = folders.substr(start, colon - start);
    // An empty entry is the current folder.
    const fs::path candidate =
        fs::path(folder.empty() ? "." : std::string(folder)) / name;
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    if (fs::is_regular_file(st) &&
        (st.permissions() & ANY_EXEC) != fs::perms::none)
      return candidate;
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
}

/// A scratch folder for the files a host program writes, removed with all
/// it holds when the test ends.
class ScratchDir {
 public:
  ScratchDir()
      : path_(std::filesystem::temp_directory_path() /
              ("salvik_host_" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const char* name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace salvik::test

// Verdicts by name in the failure messages of GoogleTest.

namespace salvik {

inline void PrintTo(CarveStatus s, std::ostream* os) {
  *os << status_folder(s);
}

}  // namespace salvik

// Forensic images of a test medium: split raw segments cut in code, and
// Expert Witness images made by ewfacquire (Debian ewf-tools).

namespace salvik::test {

/// A medium of four MiB (whole sectors) holding real files in noise: a
/// photo, a database, documents, a picture and a film.
struct TestMedium {
  static constexpr uint64_t PHOTO_AT = 1000;
  static constexpr uint64_t DATABASE_AT = 1498000;  // across 1500000
  static constexpr uint64_t DOCUMENT_AT = 2 * 1048576 + 333;
  static constexpr uint64_t PICTURE_AT = 2 * 1048576 + 100000;
  static constexpr uint64_t FILM_AT = 3 * 1048576 + 5000;
  static constexpr uint64_t PHOTO_DOCUMENT_AT = 3 * 1048576 + 400000;
  static constexpr uint64_t SIZE = 4 * 1048576;

  Bytes bytes;
  Bytes photo_document;

  TestMedium() {
    const std::filesystem::path tests =
        std::filesystem::path(__FILE__).parent_path();
    auto real = [&](const char* under_tests) {
      Bytes data = read_file(tests / under_tests);
      EXPECT_FALSE(data.empty()) << "missing " << under_tests;
      return data;
    };
    photo_document = real("finders/data/pdf_photo.pdf");
    bytes =
        image_of(SIZE, {{PHOTO_AT, real("engine/data/jpeg_restart.jpg")},
                        {DATABASE_AT, real("finders/data/contacts.sqlite")},
                        {DOCUMENT_AT, real("engine/data/pdf_incremental.pdf")},
                        {PICTURE_AT, real("finders/data/gradient.png")},
                        {FILM_AT, real("finders/data/clip.mp4")},
                        {PHOTO_DOCUMENT_AT, photo_document}});
  }
};

/// What one run wrote: its log lines and the files under its folder.
struct Carving {
  std::vector<std::string> logs;
  std::map<std::string, Bytes> files;
};

/// Carves `source` into `out`, emptied first, so that runs over several
/// sources name the same folder in their summaries.
inline Carving carve(const std::string& source,
                     const std::filesystem::path& out,
                     DeviceOpener opener = open_raw_device) {
  std::filesystem::remove_all(out);
  RunRecord rec = run_engine(source, out.string(), all_keys(), opener);
  return {rec.logs, files_under(out)};
}

/// Reads of `device` by offset, across the places where a split or a
/// segmented image is joined and at its end, give `medium`'s bytes, and
/// leave the reading position where it was.
inline void expect_reads_at_match(RawDevice& device, const Bytes& medium) {
  ASSERT_EQ(device.size(), medium.size());
  const uint64_t end = medium.size();
  struct Case {
    uint64_t offset;
    size_t count;
  };
  const Case cases[] = {{0, 4096},          {1499990, 20},
                        {1499999, 1700002}, {1048576 - 7, 2 * 1048576},
                        {end - 100, 4096},  {end, 10},
                        {end + 5, 10}};
  Bytes first(16);
  ASSERT_EQ(device.read(first.data(), first.size()).count, first.size());
  for (const Case& c : cases) {
    SCOPED_TRACE("read_at " + std::to_string(c.offset));
    Bytes got(c.count);
    ReadResult r = device.read_at(c.offset, got.data(), got.size());
    ASSERT_EQ(r.status, ReadResult::Status::ok) << r.error;
    const uint64_t from = std::min(c.offset, end);
    const uint64_t to = std::min(c.offset + c.count, end);
    ASSERT_EQ(r.count, to - from);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + r.count,
                           medium.begin() + static_cast<ptrdiff_t>(from)));
  }
  Bytes next(16);
  ASSERT_EQ(device.read(next.data(), next.size()).count, next.size());
  EXPECT_TRUE(std::equal(next.begin(), next.end(), medium.begin() + 16));
}

/// Writes `medium` as `stem`.001, .002, ... of the given sizes, the last
/// segment taking what is left; returns the paths.
inline std::vector<std::string> write_split_image(
    const std::filesystem::path& stem, const Bytes& medium,
    const std::vector<size_t>& sizes) {
  std::vector<std::string> paths;
  size_t at = 0;
  for (size_t i = 0; i <= sizes.size(); ++i) {
    const size_t n = i < sizes.size() ? sizes[i] : medium.size() - at;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03zu", i + 1);
    paths.push_back(stem.string() + suffix);
    write_file(paths.back(),
               Bytes(medium.begin() + static_cast<ptrdiff_t>(at),
                     medium.begin() + static_cast<ptrdiff_t>(at + n)));
    at += n;
  }
  return paths;
}

inline bool have_ewfacquire() {
  return std::system("command -v ewfacquire >/dev/null 2>&1") == 0;
}

/// Acquires the raw image `raw` into `target`.E01 (then .E02, ...) with
/// ewfacquire and `options` (its -S, -c, -b); false when it failed.
inline bool acquire_ewf(const std::filesystem::path& raw,
                        const std::filesystem::path& target,
                        const std::string& options) {
  const std::string command = "ewfacquire -u -q " + options + " -t '" +
                              target.string() + "' '" + raw.string() +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 &&
         std::filesystem::exists(target.string() + ".E01");
}

}  // namespace salvik::test

#if !defined(_WIN32)
#include <sys/mount.h>

// A tmpfs of a given size mounted for a test's length, where the machine
// lets the test mount one (as root): an output drive that fills up.
namespace salvik::test {

class SmallFileSystem {
 public:
  /// `size` as mount(8) takes it: "40m".
  SmallFileSystem(const std::filesystem::path& at, const std::string& size)
      : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ =
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace salvik::test
#endif  // !defined(_WIN32)
