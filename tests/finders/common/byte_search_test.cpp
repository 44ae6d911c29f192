// Footer searches: case folding, positions, and the same answers as a plain
// byte-by-byte search on buffers long enough for the wide path.
#include "finders/common/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/finders/finder_test_util.h"

namespace salvik {

namespace {

using test::view;

// Comes before the buffer in the shifted runs; holds the needles' bytes in
// other cases, none of which may be taken.
const std::string PREFIX = "</HTM%%EO\xFF" + std::string(51, 'q');

struct SearchCase {
  const char* name;
  std::string buf;
  uint64_t from;
  std::string needle;
  uint64_t expected;  // npos stands for "none": buf.size()
};

constexpr uint64_t NONE = ~uint64_t{0};

// Each case as it is and again behind PREFIX.
template <size_t N>
void expect_cases(uint64_t (*search)(ByteView, uint64_t, std::string_view),
                  const SearchCase (&cases)[N]) {
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t expected = c.expected == NONE ? c.buf.size() : c.expected;
    EXPECT_EQ(search(view(c.buf), c.from, c.needle), expected);
    const std::string moved = PREFIX + c.buf;
    const uint64_t by = PREFIX.size();
    EXPECT_EQ(search(view(moved), c.from + by, c.needle),
              c.expected == NONE ? moved.size() : c.expected + by);
  }
}

TEST(FindIgnoringCase, FoldsAsciiLettersOnly) {
  const SearchCase cases[] = {
      {"lower case", "<p></html>", 0, "</html>", 3},
      {"upper case", "<P></HTML>\n", 0, "</html>", 3},
      {"mixed case", "x</HtMl>", 0, "</HTML>", 1},
      {"first of several", "</HTML></html>", 0, "</html>", 0},
      {"from skips an earlier one", "</HTML></html>", 1, "</html>", 7},
      {"from at the hit", "ab</html>", 2, "</html>", 2},
      // '[' and '{' differ by 0x20 like 'H' and 'h', but are not letters.
      {"no fold outside letters", "<[>", 0, "<{>", NONE},
      {"no fold of Latin-1 letters", "\xC9T\xC9", 0, "\xE9t\xE9", NONE},
      {"none", "</htm>", 0, "</html>", NONE},
      {"cut by the buffer's end", "abc</HTM", 0, "</html>", NONE},
      {"from past the end", "</html>", 9, "</html>", NONE},
  };
  expect_cases(find_ignoring_case, cases);
}

TEST(FindBytes, MatchesExactly) {
  const SearchCase cases[] = {
      {"hit", "ab%%EOFcd", 0, "%%EOF", 2},
      {"case matters", "%%eof%%EOF", 0, "%%EOF", 5},
      {"from skips an earlier one", "\xFF\xD9..\xFF\xD9", 1, "\xFF\xD9", 4},
      {"overlapping start", "%%%EOF", 0, "%%EOF", 1},
      {"cut by the buffer's end", "ab%%EO", 0, "%%EOF", NONE},
      {"from past the end", "%%EOF", 6, "%%EOF", NONE},
  };
  expect_cases(find_bytes, cases);
}

// The answer of a search that tries every start in turn.
uint64_t plain_find(const std::string& buf, uint64_t from,
                    const std::string& needle, bool ignore_case) {
  auto fold = [&](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return ignore_case && u >= 'A' && u <= 'Z' ? u + 32 : u;
  };
  for (uint64_t p = from; p + needle.size() <= buf.size(); ++p) {
    size_t i = 0;
    while (i < needle.size() && fold(buf[p + i]) == fold(needle[i])) ++i;
    if (i == needle.size()) return p;
  }
  return buf.size();
}

// Long buffers of few distinct bytes, so that first and last bytes of the
// needles match often and partial matches sit at every distance from the
// buffer's end; the needle is also planted at every position near the end.
TEST(FindBytes, AgreesWithAPlainSearchOnLongBuffers) {
  std::mt19937 rng(7);
  const std::string needles[] = {"%%EOF", "</html>",    "\xFF\xD9",
                                 "<",     "PK\x05\x06", "IEND\xAE\x42\x60\x82"};
  const std::string alphabet = "%EOF<>/htmlHTML\xFF\xD9PK\x05\x06IEND";
  for (const std::string& needle : needles) {
    for (int round = 0; round < 40; ++round) {
      std::string buf(33 + rng() % 300, 'x');
      for (char& c : buf) c = alphabet[rng() % alphabet.size()];
      if (round % 2 == 1) {
        const uint64_t back = rng() % (buf.size() - needle.size() + 1) % 40;
        buf.replace(buf.size() - needle.size() - back, needle.size(), needle);
      }
      for (uint64_t from : {uint64_t{0}, uint64_t{rng() % buf.size()}}) {
        SCOPED_TRACE(testing::Message()
                     << needle << " round " << round << " from " << from);
        EXPECT_EQ(find_bytes(view(buf), from, needle),
                  plain_find(buf, from, needle, false));
        EXPECT_EQ(find_ignoring_case(view(buf), from, needle),
                  plain_find(buf, from, needle, true));
      }
    }
  }
}

}  // namespace
}  // namespace salvik
