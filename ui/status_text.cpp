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

std::string status_text(const ProgressReport& report) {
  return "Scanned: " + fixed_point(report.mb_scanned, 0) +
         " MB  |  Files found: " + std::to_string(report.found) +
         "  |  Speed: " + fixed_point(report.speed, 1) + " MB/s";
}

}  // namespace salvik
