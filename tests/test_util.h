// Helpers shared by the engine and front-end tests: scratch folders, images
// built in memory, and a run of the engine with its reports recorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/carving_engine.h"
#include "engine/utf8_path.h"
#include "finders/kinds.h"
#include "host_files.h"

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
