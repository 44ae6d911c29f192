#include "ui/status_text.h"

#include <charconv>

namespace salvik {

// std::to_chars rather than printf: printf follows LC_NUMERIC, which the
// toolkit sets from the user's environment (a German desktop would show
// "12,3"), and some C runtimes round exact halves away from zero.
std::string fixed_point(double value, int decimals) {
  char text[400];  // the longest double in fixed notation, and the decimals
  auto [end, error] = std::to_chars(text, text + sizeof text, value,
                                    std::chars_format::fixed, decimals);
  if (error != std::errc()) return "?";
  return std::string(text, end);
}

std::string status_text(const Progress& report) {
  return "Scanned: " +
         fixed_point(static_cast<double>(report.bytes_read) / MiB, 0) +
         " MB  |  Files found: " + std::to_string(report.found) +
         "  |  Speed: " + fixed_point(report.speed(), 1) + " MB/s";
}

std::string end_status_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::finished:
      return "Done.";
    case RunOutcome::stopped:
      return "Stopped.";
    case RunOutcome::source_not_opened:
      return "Could not open the drive.";
    case RunOutcome::source_gone:
      return "The drive could no longer be read.";
    case RunOutcome::write_failed:
      return "Could not write to the output folder.";
    case RunOutcome::out_of_memory:
      return "Out of memory.";
  }
  return "Done.";
}

}  // namespace salvik
