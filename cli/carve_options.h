// The carver's command line: salvik-carve [options] SOURCE OUTDIR.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "finders/common/kind.h"

namespace salvik {

/// Exit statuses of the carver.
inline constexpr int EXIT_DONE = 0;
// the source not opened or gone, a write failed, memory ran out
inline constexpr int EXIT_RUN_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_LOG_LOST = 3;  // done, but standard output failed
inline constexpr int EXIT_INTERRUPTED = 130;  // 128 + SIGINT, as shells do

struct CarveOptions {
  std::string source;   // image file or device node
  std::string out_dir;  // root of the output tree
  /// The kinds to look for, in table order; all of them by default.
  std::vector<const Kind*> kinds;
  bool quiet = false;       // no progress on standard error
  unsigned jobs = 0;        // threads judging pieces; 0: one per core
  bool list_types = false;  // print the table of kinds and do nothing else
};

/// Either the options to run with, or the status to exit with at once
/// (after --help or --version, 0; after a usage error, EXIT_USAGE).
struct ParsedCommandLine {
  std::optional<CarveOptions> options;
  int exit_status = EXIT_DONE;
};

/// Parses `args` (args[0] is the program's name). Help and version go to
/// `out`; usage errors, with a hint to --help, go to `err`. An unknown type
/// key is a usage error whose message lists the valid keys.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err);

/// Writes one line per row of the signature table, in table order: key,
/// label, extension and largest size, under a heading line.
void write_type_list(std::ostream& out);

}  // namespace salvik
