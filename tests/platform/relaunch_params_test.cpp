#include "platform/relaunch_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace salvik {
namespace {

// Splits a command line the way CommandLineToArgvW splits its arguments
// after the program name (and the C runtime splits all of them), so that the
// quoting can be checked by a round trip.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i == line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() &&
           (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += L'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, L'\\');
        if (i < line.size() &&
            (quoted || (line[i] != L' ' && line[i] != L'\t')))
          arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(RelaunchParameters, ProgramAloneIsQuotedWhole) {
  EXPECT_EQ(relaunch_parameters({L"C:\\Program Files\\Salvik\\salvik.exe"}),
            L"\"C:\\Program Files\\Salvik\\salvik.exe\"");
}

TEST(RelaunchParameters, EachFurtherElementAddsASpaceAndItsQuotedText) {
  EXPECT_EQ(relaunch_parameters({L"salvik.exe", L"one", L"two words"}),
            L"\"salvik.exe\" \"one\" \"two words\"");
}

struct QuotingCase {
  const wchar_t* arg;
  const wchar_t* quoted;
};

TEST(RelaunchParameters, QuotesByTheWindowsCommandLineRules) {
  const QuotingCase cases[] = {
      {L"", L"\"\""},
      {L"plain", L"\"plain\""},
      {L"a\\b", L"\"a\\b\""},                  // inner backslash kept as is
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},  // embedded quote escaped
      {L"a\\\"b", L"\"a\\\\\\\"b\""},  // backslash before a quote doubled
      {L"D:\\", L"\"D:\\\\\""},        // trailing backslash doubled
      {L"x\\\\", L"\"x\\\\\\\\\""},    // two trailing become four
  };
  for (const QuotingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(relaunch_parameters({c.arg}), c.quoted);
  }
}

TEST(RelaunchParameters, SplitsBackIntoTheSameElements) {
  const std::vector<std::wstring> args = {L"C:\\Tools\\salvik.exe",
                                          L"",
                                          L"two words",
                                          L"quote\"inside",
                                          L"\"",
                                          L"ends\\",
                                          L"D:\\",
                                          L"a\\\\\"b\\",
                                          L"tab\there"};
  EXPECT_EQ(split_command_line(relaunch_parameters(args)), args);
}

}  // namespace
}  // namespace salvik
