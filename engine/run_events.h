// What a run tells its front ends while it goes: log lines, each with its
// level and, for a filed piece, what was filed; and progress. The texts
// are for people; a front end decides what it shows from the level, the
// piece and the numbers, never from the words.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "finders/common/carve_status.h"
#include "finders/kinds.h"

namespace salvik {

enum class LogLevel {
  info,     // a note on the run (a source that cannot seek, ...)
  error,    // something failed: a read, a write, the source itself
  piece,    // a piece was filed: LogEvent::piece says which
  summary,  // the run's closing lines
};

/// Where one fragment of a filed piece lies in the source.
struct ByteRun {
  uint64_t img_offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRun&) const = default;
};

/// A piece as it was filed.
struct FiledPiece {
  const Kind* kind = nullptr;
  CarveStatus verdict = CarveStatus::uncertain;
  std::string path;     // relative to the output folder, '/' between parts
  uint64_t offset = 0;  // of its first byte in the source
  uint64_t size = 0;
  /// Where its bytes lie in the source, in file order: one run from
  /// `offset` unless it was put back together from several.
  std::vector<ByteRun> fragments;
};

/// Pieces filed, per verdict (indexed by CarveStatus) and per kind (by its
/// place in KINDS).
struct FiledCounts {
  std::array<uint64_t, 3> by_verdict{};
  std::array<uint64_t, KINDS.size()> by_kind{};

  uint64_t total() const {
    return by_verdict[0] + by_verdict[1] + by_verdict[2];
  }
  uint64_t of(CarveStatus verdict) const {
    return by_verdict[static_cast<size_t>(verdict)];
  }
  uint64_t of(const Kind& kind) const { return by_kind[kind_index(kind)]; }
};

struct LogEvent {
  LogLevel level = LogLevel::info;
  /// The line as people read it, tag included ("[ERROR] Cannot read ...");
  /// it may hold line breaks.
  std::string text;
  std::optional<FiledPiece> piece;  // with LogLevel::piece

  /// "[ERROR] " and `what`.
  static LogEvent error(const std::string& what) {
    return {LogLevel::error, "[ERROR] " + what, std::nullopt};
  }
  /// "[INFO] " and `what`.
  static LogEvent note(const std::string& what) {
    return {LogLevel::info, "[INFO] " + what, std::nullopt};
  }
  /// A line of `level` as it stands.
  static LogEvent line(LogLevel level, std::string text) {
    return {level, std::move(text), std::nullopt};
  }
};

using LogCallback = std::function<void(const LogEvent& event)>;

/// What the run is doing.
enum class Phase {
  scanning,      // reading the source from its first byte to its last
  reassembling,  // reading it again by offset for the rest of fragmented files
};

struct Progress {
  Phase phase = Phase::scanning;
  uint64_t bytes_read = 0;        // of the source, in the main pass
  std::optional<uint64_t> total;  // the source's length, when known
  uint64_t found = 0;             // pieces filed so far
  double seconds = 0;             // since the run began

  /// MiB read per second since the run began.
  double speed() const {
    return seconds > 0 ? static_cast<double>(bytes_read) / MiB / seconds : 0;
  }
};

using ProgressCallback = std::function<void(const Progress& progress)>;

}  // namespace salvik
