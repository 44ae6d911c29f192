// The carver's progress display on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "engine/run_events.h"

namespace salvik {

/// One progress text: MiB scanned (of the total, with the percentage, when
/// the size is known), files found, speed and, when it can be told, the
/// time left. For example
/// "812.2 / 2048.0 MiB (39.7%), 12 files, 45.6 MiB/s, 0:27 left".
std::string format_progress(const Progress& report,
                            std::optional<uint64_t> total_bytes);

/// Time as "M:SS", or "H:MM:SS" from an hour on.
std::string format_duration(double seconds);

/// Fed by the engine's callbacks, which come one at a time but not always
/// from one thread: it holds no lock, and needs none.
class ProgressPrinter {
 public:
  enum class Mode {
    quiet,     // shows nothing
    terminal,  // one line, rewritten in place
    // one line rewritten in place with spaces, for a console that takes no
    // escape codes
    terminal_without_escapes,
    plain,  // a line every PLAIN_INTERVAL seconds, for logs and pipes
  };

  /// Seconds between two lines of the plain mode.
  static constexpr double PLAIN_INTERVAL = 5.0;
  /// Shortest time between two redraws of the terminal line: the engine
  /// reports once per MiB, far more often than anyone can read.
  static constexpr double TERMINAL_INTERVAL = 0.2;

  /// `start` is the time of the run's start, in seconds from any origin
  /// that the later calls share.
  ProgressPrinter(std::ostream& err, Mode mode,
                  std::optional<uint64_t> total_bytes, double start);

  /// Shows a running report received at time `now`, when it is due.
  void show(const Progress& report, double now);
  /// Takes the terminal line away so that a log line can take its place;
  /// the next report draws it again.
  void clear_line();
  /// At the run's end: leaves the terminal line empty.
  void finish() { clear_line(); }

 private:
  std::ostream& err_;
  Mode mode_;
  std::optional<uint64_t> total_bytes_;
  double last_shown_;
  bool line_drawn_ = false;
  size_t line_length_ = 0;  // of the line drawn, in bytes
  bool redraw_now_ = true;
};

}  // namespace salvik
