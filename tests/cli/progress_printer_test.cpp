#include "cli/progress_printer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace salvik {
namespace {

constexpr uint64_t MIB = 1048576;

// A report of `mb` MiB read at `speed` MiB/s, with `found` files.
Progress running(double mb, uint64_t found, double speed) {
  Progress p;
  p.bytes_read = static_cast<uint64_t>(mb * MIB);
  p.found = found;
  p.seconds = speed > 0 ? mb / speed : 0;
  return p;
}

TEST(ProgressText, ShowsScannedOfTotalPercentFilesSpeedAndTimeLeft) {
  struct Case {
    const char* name;
    Progress report;
    std::optional<uint64_t> total;
    const char* text;
  };
  const Case cases[] = {
      {"known size", running(812.25, 12, 345.6), 2048 * MIB,
       "812.2 / 2048.0 MiB (39.7%), 12 files, 345.6 MiB/s, 0:04 left"},
      {"one file", running(1.5, 1, 0.5), 10 * MIB,
       "1.5 / 10.0 MiB (15.0%), 1 file, 0.5 MiB/s, 0:17 left"},
      {"hours left", running(100, 0, 10), 65536 * MIB,
       "100.0 / 65536.0 MiB (0.2%), 0 files, 10.0 MiB/s, 1:49:04 left"},
      // The first report of a short volume comes before any time has passed.
      {"no speed yet", running(0, 0, 0), 3 * MIB / 10,
       "0.0 / 0.3 MiB (0.0%), 0 files, 0.0 MiB/s"},
      {"size unknown", running(64, 3, 128), std::nullopt,
       "64.0 MiB, 3 files, 128.0 MiB/s"},
      {"empty source", running(0, 0, 0), uint64_t{0},
       "0.0 MiB, 0 files, 0.0 MiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_progress(c.report, c.total), c.text);
  }
}

TEST(ProgressText, DurationsRoundToSecondsAndShowHoursOnlyWhenNeeded) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},       {59.4, "0:59"},      {59.6, "1:00"}, {3599, "59:59"},
      {3600, "1:00:00"}, {90061, "25:01:01"}, {-5, "0:00"},
  };
  for (auto [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(format_duration(seconds), text);
  }
}

const Progress AT_1 = running(1, 0, 1);
const Progress AT_2 = running(2, 0, 1);
const Progress AT_3 = running(3, 0, 1);

TEST(ProgressPrinter, TerminalRewritesOneLineInPlaceAtMostFiveTimesASecond) {
  std::ostringstream err;
  ProgressPrinter printer(err, ProgressPrinter::Mode::terminal, 4 * MIB, 100);
  printer.show(AT_1, 100.0);
  const std::string first = "\r" + format_progress(AT_1, 4 * MIB) + "\x1b[K";
  EXPECT_EQ(err.str(), first);

  printer.show(AT_2, 100.1);  // too soon: the line stays as it is
  EXPECT_EQ(err.str(), first);

  printer.show(AT_3, 100.3);
  EXPECT_EQ(err.str(),
            first + "\r" + format_progress(AT_3, 4 * MIB) + "\x1b[K");
  EXPECT_EQ(err.str().find('\n'), std::string::npos);
}

TEST(ProgressPrinter, TerminalLineMakesRoomForLogLinesAndComesBack) {
  std::ostringstream err;
  ProgressPrinter printer(err, ProgressPrinter::Mode::terminal, std::nullopt,
                          0);
  printer.clear_line();  // nothing drawn yet: nothing to take away
  EXPECT_EQ(err.str(), "");

  printer.show(AT_1, 1.0);
  err.str("");
  printer.clear_line();
  EXPECT_EQ(err.str(), "\r\x1b[K");
  printer.clear_line();  // once is enough
  EXPECT_EQ(err.str(), "\r\x1b[K");

  // The next report draws the line again at once, however soon it comes.
  err.str("");
  printer.show(AT_2, 1.01);
  EXPECT_EQ(err.str(), "\r" + format_progress(AT_2, std::nullopt) + "\x1b[K");

  err.str("");
  printer.finish();
  EXPECT_EQ(err.str(), "\r\x1b[K");
}

// A console that takes no escape codes (an older Windows console): the
// line is rewritten over itself, a shorter text padded with spaces over
// the longer one it replaces, and taken away with spaces.
TEST(ProgressPrinter, TerminalWithoutEscapesPadsWithSpaces) {
  std::ostringstream err;
  ProgressPrinter printer(err, ProgressPrinter::Mode::terminal_without_escapes,
                          std::nullopt, 0);
  const Progress longer = running(1234, 56, 1);
  const Progress shorter = running(1, 0, 1);
  const std::string long_text = format_progress(longer, std::nullopt);
  const std::string short_text = format_progress(shorter, std::nullopt);
  ASSERT_LT(short_text.size(), long_text.size());

  printer.show(longer, 1.0);
  EXPECT_EQ(err.str(), "\r" + long_text);
  err.str("");
  printer.show(shorter, 2.0);
  EXPECT_EQ(err.str(),
            "\r" + short_text +
                std::string(long_text.size() - short_text.size(), ' '));
  err.str("");
  printer.clear_line();
  EXPECT_EQ(err.str(), "\r" + std::string(short_text.size(), ' ') + "\r");
  err.str("");
  printer.clear_line();
  EXPECT_EQ(err.str(), "");
  // Drawn again after a log line: nothing of the old line is left to cover.
  printer.show(shorter, 3.0);
  EXPECT_EQ(err.str(), "\r" + short_text);
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
}

TEST(ProgressPrinter, PlainModeWritesWholeLinesEveryFiveSeconds) {
  std::ostringstream err;
  ProgressPrinter printer(err, ProgressPrinter::Mode::plain, 4 * MIB, 10);
  printer.show(AT_1, 10.5);
  printer.show(AT_1, 14.9);
  EXPECT_EQ(err.str(), "");  // a short scan leaves no progress behind

  printer.show(AT_2, 15.0);
  const std::string first = format_progress(AT_2, 4 * MIB) + "\n";
  EXPECT_EQ(err.str(), first);
  printer.clear_line();  // lines are whole: nothing to take away
  printer.show(AT_3, 19.0);
  EXPECT_EQ(err.str(), first);
  printer.show(AT_3, 20.0);
  printer.finish();
  EXPECT_EQ(err.str(), first + format_progress(AT_3, 4 * MIB) + "\n");
}

TEST(ProgressPrinter, QuietModeWritesNothing) {
  std::ostringstream err;
  ProgressPrinter printer(err, ProgressPrinter::Mode::quiet, 4 * MIB, 0);
  for (double t : {0.0, 5.0, 10.0, 60.0}) printer.show(AT_1, t);
  printer.clear_line();
  printer.finish();
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace salvik
