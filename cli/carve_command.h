// The whole carver behind its main: parse the command line, check the
// output folder, run the engine, and map the outcome to an exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/carve_options.h"

namespace salvik {

/// What the carver learns from, and asks of, the process around it. The
/// defaults suit a test: no terminal, no Ctrl-C; main fills in the console.
struct CarveEnvironment {
  /// Standard error is a terminal: progress is one line rewritten in place.
  bool progress_on_terminal = false;
  /// That terminal takes escape codes; otherwise the line is rewritten with
  /// spaces.
  bool progress_escapes = true;
  /// Called once just before the scan starts, to route Ctrl-C to
  /// stop_requested; `announce` asks for a notice when it comes.
  std::function<void(bool announce)> catch_interrupts = [](bool) {};
  /// True once the user has asked the scan to stop.
  std::function<bool()> stop_requested = [] { return false; };
  /// The exit status of a run that a stop request ended.
  std::function<int()> stopped_status = [] { return EXIT_INTERRUPTED; };
  /// Standard output and error are seen on one screen: an error line goes
  /// to standard output alone.
  bool outputs_share_a_terminal = false;
  /// Whether writing into a folder would write onto the source.
  std::function<bool(const std::string& source, const std::string& folder)>
      output_on_source;
  /// Bytes in the source, when they can be told.
  std::function<std::optional<uint64_t>(const std::string& source)>
      size_of_source;
  /// The path that opens standard input, for the source "-"; null where
  /// it cannot be read.
  const char* standard_input = nullptr;
  /// Seconds from any fixed origin.
  std::function<double()> clock;

  CarveEnvironment();
};

/// Runs the carver for `args` (args[0] is the program's name). Every log
/// line of the engine goes to `out` as the engine gives it, followed by a
/// line break, and its error lines to `err` as well; progress and notices
/// go to `err`. An `out` that fails is told once on `err` and written no
/// more, and the run goes on. Returns EXIT_DONE, EXIT_RUN_FAILED (the
/// source could not be opened or a write failed), EXIT_USAGE, EXIT_LOG_LOST
/// (done, but `out` failed) or the environment's stopped status.
int carve_main(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, const CarveEnvironment& env = {});

}  // namespace salvik
