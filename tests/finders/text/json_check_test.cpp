/*
 * Holds the JSON check to a strict grammar with one widening: the words NaN, Infinity and
 * -Infinity pass as numbers. A table of short texts pins down single rules, generated texts try
 * nesting up to ten million levels deep, and the JSON files installed on the host stand for real
 * input. The table and the nesting test go through a small wrapper that turns text into bytes,
 * while the host test passes file bytes directly. Negative cases matter as much as positive ones,
 * since a check that accepts too much would call damaged files whole.
 */
#include "finders/text/json_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace salvik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The length comes from the view and not from a terminator, so a NUL inside the text reaches the
// check. The bytes are not copied; `s` has to outlive the call only.
bool valid(std::string_view s) {
  return is_valid_json(
      ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// `text` does not own its bytes, which is fine for string literals. A text with a NUL in it needs
// the `sv` suffix: built from a plain literal, the view would stop before the NUL and the case
// would test something else.
struct Case {
  std::string_view text;
  bool want;
  const char* why;
};

TEST(JsonCheck, JudgesEachCase) {
  const Case cases[] = {
      // One text, JSON whitespace around it.
      {R"({"a": 1})", true, "an object"},
      {" \t\r\n{\"a\": [1, 2]} \r\n\t", true, "whitespace both sides"},
      {"{\"a\": 1}\n\n", true, "line breaks after"},
      {R"([])", true, "empty array"},
      {R"({})", true, "empty object"},
      {R"("text")", true, "a string alone"},
      {"42", true, "a number alone"},
      {"null", true, "null alone"},
      {R"({"a":{"b":[true,false,null,{"c":[[],{}]}]}})", true, "nesting"},
      {"", false, "nothing"},
      {"   ", false, "only whitespace"},
      {R"({"a": 1} x)", false, "a letter after"},
      {R"({"a": 1}{"b": 2})", false, "two texts"},
      {"{\"a\": 1}\f", false, "form feed is no JSON whitespace"},
      {"{\"a\": 1}\v", false, "vertical tab is no JSON whitespace"},
      {"{\"a\": 1}\0"sv, false, "a NUL after"},
      {"\xC2\xA0{}", false, "no-break space before"},
      {"\xEF\xBB\xBF{}", false, "a byte order mark before"},
      // Structure.
      {R"([1,])", false, "trailing comma in an array"},
      {R"({"a": 1,})", false, "trailing comma in an object"},
      {R"([,1])", false, "leading comma"},
      {R"([1 2])", false, "missing comma"},
      {R"({"a" 1})", false, "missing colon"},
      {R"({a: 1})", false, "unquoted key"},
      {R"({1: 1})", false, "number as key"},
      {R"({'a': 1})", false, "single-quoted key"},
      {R"(['a'])", false, "single-quoted string"},
      {R"([1] // note)", false, "line comment"},
      {R"([/* c */ 1])", false, "block comment"},
      {R"([1})", false, "array closed by a brace"},
      {R"({"a": 1])", false, "object closed by a bracket"},
      {R"([[1])", false, "unclosed array"},
      {R"({"a": )", false, "member without value"},
      {R"(])", false, "a lone closer"},
      {R"(True)", false, "capitalised true"},
      {R"(nul)", false, "truncated null"},
      // Numbers, including the three words.
      {R"([0, -0, 1.5, -2.25e+10, 3E-2, 1e400, -1e-400])", true, "numbers"},
      {"[1234567890123456789012345678901234567890]", true, "40 digits"},
      {R"({"a": NaN, "b": Infinity, "c": -Infinity})", true, "the words"},
      {R"([NaN,Infinity,-Infinity])", true, "the words as elements"},
      {"NaN", true, "NaN alone"},
      {R"([Inf])", false, "Inf"},
      {R"([-NaN])", false, "-NaN"},
      {R"([+Infinity])", false, "+Infinity"},
      {R"([nan])", false, "nan"},
      {R"([infinity])", false, "infinity"},
      {R"([NaNa])", false, "NaN run on"},
      {R"([+1])", false, "plus sign"},
      {R"([01])", false, "leading zero"},
      {R"([-01])", false, "negative leading zero"},
      {R"([1.])", false, "point without digits"},
      {R"([.5])", false, "no integer part"},
      {R"([1e])", false, "exponent without digits"},
      {R"([1e+])", false, "signed exponent without digits"},
      {R"([-])", false, "a lone minus"},
      {R"([0x10])", false, "hexadecimal"},
      // Strings and escapes.
      {R"(["\"\\\/\b\f\n\r\t"])", true, "every short escape"},
      {R"(["\u00e9\u20AC\uD83D\uDE00"])", true, "unicode escapes"},
      {R"(["\ud800"])", true, "a lone surrogate escape"},
      {R"(["\x41"])", false, "\\x escape"},
      {R"(["\a"])", false, "unknown escape"},
      {R"(["\u12G4"])", false, "non-hex in \\u"},
      {R"(["\u12"])", false, "short \\u"},
      {"[\"a\tb\"]", false, "raw tab inside a string"},
      {"[\"a\nb\"]", false, "raw line feed inside a string"},
      {"[\"a\x1F\"]", false, "unit separator inside a string"},
      {"[\"a\x7F\"]", true, "DEL inside a string"},
      {R"(["abc)", false, "unterminated string"},
      {R"(["abc\)", false, "unterminated escape"},
      // UTF-8.
      {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", true, "2, 3, 4 bytes"},
      {"[\"\xF4\x8F\xBF\xBF\"]", true, "U+10FFFF"},
      {"[\"\xEF\xBF\xBF\"]", true, "U+FFFF"},
      {"[\"\xC0\xAF\"]", false, "overlong 2-byte slash"},
      {"[\"\xC1\xBF\"]", false, "overlong C1"},
      {"[\"\xE0\x9F\xBF\"]", false, "overlong 3-byte"},
      {"[\"\xF0\x8F\xBF\xBF\"]", false, "overlong 4-byte"},
      {"[\"\xED\xA0\x80\"]", false, "encoded surrogate D800"},
      {"[\"\xED\xBF\xBF\"]", false, "encoded surrogate DFFF"},
      {"[\"\xF4\x90\x80\x80\"]", false, "above U+10FFFF"},
      {"[\"\xF5\x80\x80\x80\"]", false, "lead byte F5"},
      {"[\"\xFF\"]", false, "byte FF"},
      {"[\"\x80\"]", false, "stray continuation"},
      {"[\"\xE2\x82\"]", false, "truncated inside a string"},
      {"[\"a\"]\xE2\x82", false, "truncated at the end"},
      {"[\"\xC3\x28\"]", false, "lead byte without continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // EXPECT and not ASSERT, so one wrong verdict does not hide those of the cases after it.
    EXPECT_EQ(valid(c.text), c.want) << c.text;
  }
}

// Repeats `open` and `close` as whole strings, so one repeat can add several levels: nested(2,
// "[", "1", "]") gives [[1]], while "[{\"k\":[" opens three levels at a time.
std::string nested(size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  // Reserves the exact final length, 20 million bytes for the deepest case, so the appends never
  // reallocate.
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Nesting is held on the heap: no depth can run the call stack out.
TEST(JsonCheck, DeepNestingNeverCrashes) {
  EXPECT_TRUE(valid(nested(100000, "[", "1", "]")));
  EXPECT_TRUE(valid(nested(100000, "{\"a\":", "NaN", "}")));
  EXPECT_TRUE(valid(nested(100000, "[{\"k\":[", "", "]}]")));
  EXPECT_TRUE(valid(nested(10000000, "[", "", "]")));
  // Openers alone: the check has to notice at the end of the text that levels are still open.
  EXPECT_FALSE(valid(std::string(10000000, '[')));
  std::string unbalanced = nested(100000, "[", "", "]");
  // The last byte closes the outermost array, so the mismatch shows only after 99999 correct
  // closers. The check must still know then which kind of bracket opened the first level.
  unbalanced.back() = '}';
  EXPECT_FALSE(valid(unbalanced));
}

// A file that cannot be opened gives an empty vector, which is no valid JSON, so the test below
// reports it instead of passing over it.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Files that Debian packages ship (CMake's flag tables, iso-codes, Qt's
// module metadata...) are JSON written by other programs, with text in
// every script; each must pass, and each cut short before its last
// closing bracket must fail.
TEST(JsonCheckOnHost, JudgesJsonFilesShippedByDebianPackages) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads keep the walk from throwing: if /usr/share is missing, the iterator
  // starts out equal to the end one and the list stays empty.
  for (auto it = fs::recursive_directory_iterator(
           "/usr/share", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json" && it->is_regular_file(ec))
      files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no .json file under /usr/share";
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    std::vector<uint8_t> bytes = read_file(p);
    EXPECT_TRUE(is_valid_json(ByteView(bytes)));
    // Drops what stands behind the last closing bracket, such as a final line break, because
    // removing only that would leave the JSON valid.
    while (!bytes.empty() && bytes.back() != ']' && bytes.back() != '}')
      bytes.pop_back();
    if (bytes.empty()) continue;  // a lone scalar
    // Without this bracket the outermost array or object stays open: {"a": [1]} becomes {"a": [1],
    // which must fail.
    bytes.pop_back();
    EXPECT_FALSE(is_valid_json(ByteView(bytes)));
  }
}

}  // namespace
}  // namespace salvik
