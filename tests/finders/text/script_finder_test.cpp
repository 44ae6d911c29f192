/*
 * Tests where the Python and batch finders end a script, a format that states no length of its
 * own. The finders read on from the match as long as the bytes pass as text, and what stops them
 * decides the result: a NUL ends the file right there, another byte that is not text cuts it back
 * to behind the last line break, and the end of the buffer asks for more. A row's size limit cuts
 * it back to a line break as well. Text without a line break before its stop is no file. Small
 * handmade inputs cover these rules one at a time, and real scripts then meet them together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finders/text/script.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

// The ends expected in EachRowStopsAtItsOwnMaxSize are worked out from these two, so they have to
// equal the limits of the finders' rows.
constexpr uint64_t PY_MAX = 2097152;
constexpr uint64_t BAT_MAX = 1048576;

FinderResult located(uint64_t end) { return FinderResult::located(0, end); }
const FinderResult NEED_MORE = FinderResult::need_more(0);
const FinderResult NOT_A_FILE = FinderResult::not_a_file();

// 51 bytes ending in a line break, so a bad byte anywhere in the first line appended to it must
// bring the end back to exactly 51.
const Bytes PY =
    text("#!/usr/bin/env python3\nimport sys\n\nprint(sys.argv)\n");

TEST(ScriptFinder, EndsAtANulOrAtTheLastLineBreakBeforeNoise) {
  // The break after the first line is what makes this a file at all. Its last line has none and is
  // still kept whole, since a NUL marks the end exactly.
  const Bytes no_final_break = text("#!/usr/bin/env python3\nprint(1)");
  const Bytes bat = text("@echo off\r\necho hi\r\n");
  const uint64_t n = PY.size();
  expect_cases(
      find_py_end,
      {
          {"zeros behind", PY + filled(100), 0, located(n)},
          {"zeros behind a last line without its break",
           no_final_break + filled(100), 0, located(no_final_break.size())},
          {"noise that begins with bytes passing as text",
           PY + text("x7Q") + bytes({0x01, 0xFE}), 0, located(n)},
          {"noise that holds a line break: cut after it",
           PY + text("ab\ncd") + bytes({0x02}), 0, located(n + 3)},
          {"a DEL byte", PY + text("y = 1 \x7F\n"), 0, located(n)},
          {"an escape byte", PY + text("print('\x1B[0m')\n"), 0, located(n)},
          {"tab, form feed and CR pass as text",
           PY + text("\tx = 1\f\r\n") + bytes({0x03}), 0, located(n + 9)},
          {"no line break before noise",
           text("#!/usr/bin/env python") + bytes({0x01}), 0, NOT_A_FILE},
          {"no line break before zeros",
           text("#!/usr/bin/env python") + filled(8), 0, NOT_A_FILE},
      });
  // A lone CR does not count as a line break: the cut falls behind "echo hi" and its CR LF, at 20,
  // and not behind "zz".
  const std::vector<FinderCase> bat_cases = {
      {"CR LF lines, then a lone CR and noise",
       bat + text("zz\r") + bytes({0x1B, 0x00}), 0, located(bat.size())},
      {"one line of @echo off, then zeros", text("@echo off") + filled(9), 0,
       NOT_A_FILE},
  };
  expect_cases(find_bat_end, bat_cases);
}

TEST(ScriptFinder, StopsAtBytesThatAreNotStrictUtf8) {
  struct Sequence {
    const char* what;
    Bytes bytes;
    bool valid;
  };
  const Sequence sequences[] = {
      {"e acute", {0xC3, 0xA9}, true},
      {"euro sign", {0xE2, 0x82, 0xAC}, true},
      {"U+D7FF, below the surrogates", {0xED, 0x9F, 0xBF}, true},
      {"U+E000, above the surrogates", {0xEE, 0x80, 0x80}, true},
      {"U+10FFFF, the last code point", {0xF4, 0x8F, 0xBF, 0xBF}, true},
      {"overlong NUL", {0xC0, 0x80}, false},
      {"overlong with C1", {0xC1, 0xBF}, false},
      {"overlong 3-byte form", {0xE0, 0x9F, 0xBF}, false},
      {"overlong 4-byte form", {0xF0, 0x8F, 0xBF, 0xBF}, false},
      {"surrogate U+D800", {0xED, 0xA0, 0x80}, false},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lead byte F5", {0xF5, 0x80, 0x80, 0x80}, false},
      {"lone continuation byte", {0x80}, false},
      {"byte FF", {0xFF}, false},
      {"sequence broken by ASCII", {0xE2, 0x82, 'A'}, false},
  };
  for (const Sequence& s : sequences) {
    const Bytes line = text("s = '") + s.bytes + text("'\n");
    // A broken sequence costs its whole line, so the end falls back to 51. A valid one lets the
    // text run on to the zeros: for e acute the line is 9 bytes and "t = 2" with its break 6,
    // which gives 51 + 9 + 6 = 66.
    expect_case(find_py_end,
                {s.what, PY + line + text("t = 2\n") + filled(4), 0,
                 located(PY.size() + (s.valid ? line.size() + 6 : 0))});
  }
}

// Nothing here has ended the text yet, so more of it may follow. A sequence cut by the buffer's
// end must not be taken for broken UTF-8, or a script would lose its last line wherever a read
// happens to stop.
TEST(ScriptFinder, WaitsWhileTheTextRunsToTheBufferEnd) {
  expect_cases(
      find_py_end,
      {
          {"text to the end", PY + text("print(2)"), 0, NEED_MORE},
          {"a line break last", PY, 0, NEED_MORE},
          {"a UTF-8 sequence cut by the end",
           PY + text("s = '") + bytes({0xE2, 0x82}), 0, NEED_MORE},
          {"a 4-byte sequence cut after its lead byte", PY + bytes({0xF0}), 0,
           NEED_MORE},
          {"the match alone", text("#!/usr/bin/env python"), 0, NEED_MORE},
      });
}

// Lines of 17 bytes behind "@echo off\r\n" (11 bytes), to `length` bytes.
Bytes long_batch(uint64_t length) {
  Bytes b = text("@echo off\r\n");
  const Bytes line = text("echo 0123456789\r\n");
  while (b.size() < length) b.insert(b.end(), line.begin(), line.end());
  // The cut may fall inside a line, which the size tests use to put the last line break some bytes
  // before the limit.
  return truncated(b, length);
}

TEST(ScriptFinder, EachRowStopsAtItsOwnMaxSize) {
  // Text that runs on past max_size: the piece is cut back to the last line
  // break within max_size of the match, so that it is still written.
  const Bytes text_run = long_batch(BAT_MAX + 100);
  // Breaks end at 11 + 17k. The largest such value within 1048576 is 11 + 61680 * 17 = 1048571, 5
  // bytes before the limit.
  const uint64_t last_break = 11 + (BAT_MAX - 11) / 17 * 17;
  // The added break is byte number BAT_MAX, so the piece is exactly as long as the limit allows:
  // the bound is inclusive.
  Bytes exact = long_batch(BAT_MAX - 1) + text("\n") + text("more text\n");
  // A 3-byte character whose last byte lies past max_size: located without
  // waiting for that byte, though the buffer ends inside the character.
  Bytes straddling = long_batch(BAT_MAX - 16) + text("echo 0123456789") +
                     bytes({0xE2, 0x82, 0xAC});
  // Keeps the first two bytes of the character, one on each side of the limit, and drops the
  // third.
  straddling.resize(BAT_MAX + 1);
  const uint64_t straddling_break = 11 + (BAT_MAX - 16 - 11) / 17 * 17;

  expect_cases(find_bat_end,
               {
                   {"bat text past 1 MiB", text_run, 0, located(last_break)},
                   {"bat text with a line break at exactly 1 MiB", exact, 0,
                    located(BAT_MAX)},
                   {"a character across the 1 MiB bound", straddling, 0,
                    located(straddling_break)},
               });
  // The py row allows 2 MiB: the same bytes are not yet at its bound.
  expect_case(find_py_end, {"py text past 1 MiB", text_run, 0, NEED_MORE});
  // 11 + 123361 * 17 = 2097148. The text opens with a batch line, which does no harm: what is
  // tested is how far it runs, not the match.
  expect_case(find_py_end, {"py text past 2 MiB", long_batch(PY_MAX + 5), 0,
                            located(11 + (PY_MAX - 11) / 17 * 17)});
}

struct RealScript {
  const char* file;
  Finder finder;
};

TEST(ScriptFinder, LocatesRealScriptsInNoiseAndZeros) {
  // Two Python scripts from Debian (one with an em dash in UTF-8) and two
  // batch files (LF and CR LF line ends).
  const RealScript scripts[] = {
      {"trace.py", find_py_end},
      {"certs.py", find_py_end},
      {"less.bat", find_bat_end},
      {"gnutoms_lib.bat", find_bat_end},
  };
  for (const RealScript& s : scripts) {
    const Bytes script = data_file(s.file);
    const uint64_t n = script.size();
    const std::string name = s.file;
    // The noise cases hold only if the random bytes reach a byte that is not text before a line
    // break, and in the "Gx7 q" case that byte must not be a NUL, which would keep those five
    // characters. The noise is drawn with the script's length, so a replaced script can change it.
    expect_cases(
        s.finder,
        {
            {name + ", zeros behind", script + filled(512), 0, located(n)},
            {name + ", noise behind", script + random_bytes(512, n), 0,
             located(n)},
            {name + ", noise beginning as text",
             script + text("Gx7 q") + random_bytes(512, n + 1), 0, located(n)},
            {name + ", cut short", truncated(script, n / 2), 0, NEED_MORE},
        });
  }
}

}  // namespace
}  // namespace salvik
