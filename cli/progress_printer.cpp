#include "cli/progress_printer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "finders/kinds.h"

namespace salvik {
namespace {

// Carriage return, then the terminal's "erase to end of line".
constexpr const char* ERASE_LINE = "\r\x1b[K";

std::string fixed1(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string format_duration(double seconds) {
  auto total = static_cast<uint64_t>(std::max(0.0, std::round(seconds)));
  char text[64];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", total / 3600,
                  static_cast<unsigned>(total / 60 % 60),
                  static_cast<unsigned>(total % 60));
  else
    std::snprintf(text, sizeof text, "%u:%02u",
                  static_cast<unsigned>(total / 60),
                  static_cast<unsigned>(total % 60));
  return text;
}

std::string format_progress(const Progress& report,
                            std::optional<uint64_t> total_bytes) {
  const double mb_scanned = static_cast<double>(report.bytes_read) / MiB;
  const double speed = report.speed();
  std::string text = fixed1(mb_scanned);
  std::optional<double> seconds_left;
  if (total_bytes && *total_bytes > 0) {
    double total_mb = static_cast<double>(*total_bytes) / MiB;
    double percent = std::min(100.0, 100.0 * mb_scanned / total_mb);
    text += " / " + fixed1(total_mb) + " MiB (" + fixed1(percent) + "%)";
    if (speed > 0) seconds_left = std::max(0.0, total_mb - mb_scanned) / speed;
  } else {
    text += " MiB";
  }
  text += ", " + std::to_string(report.found) +
          (report.found == 1 ? " file, " : " files, ");
  text += fixed1(speed) + " MiB/s";
  if (seconds_left) text += ", " + format_duration(*seconds_left) + " left";
  return text;
}

ProgressPrinter::ProgressPrinter(std::ostream& err, Mode mode,
                                 std::optional<uint64_t> total_bytes,
                                 double start)
    : err_(err), mode_(mode), total_bytes_(total_bytes), last_shown_(start) {}

void ProgressPrinter::show(const Progress& report, double now) {
  switch (mode_) {
    case Mode::quiet:
      return;
    case Mode::terminal:
      if (!redraw_now_ && now - last_shown_ < TERMINAL_INTERVAL) return;
      // The text first, then the erase: no blank flicker between reports.
      err_ << '\r' << format_progress(report, total_bytes_) << "\x1b[K"
           << std::flush;
      line_drawn_ = true;
      break;
    case Mode::terminal_without_escapes: {
      if (!redraw_now_ && now - last_shown_ < TERMINAL_INTERVAL) return;
      // The progress text is ASCII: a byte is a column.
      const std::string text = format_progress(report, total_bytes_);
      err_ << '\r' << text;
      if (line_drawn_ && line_length_ > text.size())
        err_ << std::string(line_length_ - text.size(), ' ');
      err_ << std::flush;
      line_drawn_ = true;
      line_length_ = text.size();
      break;
    }
    case Mode::plain:
      if (now - last_shown_ < PLAIN_INTERVAL) return;
      err_ << format_progress(report, total_bytes_) << std::endl;
      break;
  }
  last_shown_ = now;
  redraw_now_ = false;
}

void ProgressPrinter::clear_line() {
  if (!line_drawn_) return;
  if (mode_ == Mode::terminal_without_escapes)
    err_ << '\r' << std::string(line_length_, ' ') << '\r' << std::flush;
  else
    err_ << ERASE_LINE << std::flush;
  line_drawn_ = false;
  redraw_now_ = true;
}

}  // namespace salvik
