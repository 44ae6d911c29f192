#include "cli/carve_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/carve_command.h"
#include "finders/kinds.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

struct Parsed {
  ParsedCommandLine result;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "salvik-carve");
  std::ostringstream out, err;
  ParsedCommandLine result = parse_command_line(args, out, err);
  return {std::move(result), out.str(), err.str()};
}

struct AcceptedCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> keys;
  bool quiet;
};

TEST(CarveOptions, AcceptsSourceOutdirAndTypes) {
  const std::vector<std::string> every_key = test::all_keys();
  const AcceptedCase cases[] = {
      {"no types means every kind, in table order",
       {"disk.img", "out"},
       every_key,
       false},
      {"comma list",
       {"-t", "jpg,png", "disk.img", "out"},
       {"jpg", "png"},
       false},
      {"repeats and any order give each kind once, in table order",
       {"-t", "png,jpg", "-t", "png", "disk.img", "out"},
       {"jpg", "png"},
       false},
      {"long form with equals, repeated",
       {"--types=pdf", "--types", "zip,7z", "disk.img", "out"},
       {"pdf", "zip", "7z"},
       false},
      {"types after the positionals",
       {"disk.img", "out", "-t", "html2"},
       {"html2"},
       false},
      {"spaces around keys, as people type a list",
       {"-t", " jpg, png ,gif", "disk.img", "out"},
       {"jpg", "png", "gif"},
       false},
      {"quiet", {"-q", "/dev/sdb", "out"}, every_key, true},
      {"long quiet", {"--quiet", "/dev/sdb", "out"}, every_key, true},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.result.options) << p.err;
    EXPECT_EQ(p.result.options->kinds, test::kinds_of(c.keys));
    EXPECT_EQ(p.result.options->quiet, c.quiet);
    EXPECT_FALSE(p.result.options->list_types);
    EXPECT_EQ(p.err, "");
  }
  Parsed p = parse({"-t", "jpg", "/dev/sdb", "/mnt/usb/out"});
  ASSERT_TRUE(p.result.options);
  EXPECT_EQ(p.result.options->source, "/dev/sdb");
  EXPECT_EQ(p.result.options->out_dir, "/mnt/usb/out");
  EXPECT_EQ(p.result.options->jobs, 0u);  // one per core
  Parsed jobs = parse({"-j", "3", "disk.img", "out"});
  ASSERT_TRUE(jobs.result.options) << jobs.err;
  EXPECT_EQ(jobs.result.options->jobs, 3u);
}

struct RejectedCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of what standard error must say
};

TEST(CarveOptions, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
  const RejectedCase cases[] = {
      {"nothing at all", {}, "SOURCE is required"},
      {"no output folder", {"disk.img"}, "OUTDIR is required"},
      {"empty source", {"", "out"}, "SOURCE is required"},
      {"one positional too many", {"disk.img", "out", "more"}, "more"},
      {"unknown option", {"--bogus", "disk.img", "out"}, "--bogus"},
      {"types without a value", {"disk.img", "out", "-t"}, "--types"},
      {"unknown type",
       {"-t", "jpg,jpeg", "disk.img", "out"},
       "unknown type 'jpeg'"},
      {"a list that names no kind, not the next word",
       {"-t", ",", "img", "out"},
       "--types: ',' names no type"},
      {"no thread to judge on", {"-j", "0", "disk.img", "out"}, "--jobs"},
      {"keys are case-sensitive",
       {"-t", "PNG", "disk.img", "out"},
       "unknown type 'PNG'"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.args);
    EXPECT_FALSE(p.result.options);
    EXPECT_EQ(p.result.exit_status, EXIT_USAGE);
    EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

TEST(CarveOptions, UnknownTypeMessageListsEveryValidKeyInTableOrder) {
  Parsed p = parse({"--types", "jpg,docx", "disk.img", "out"});
  ASSERT_EQ(p.result.exit_status, EXIT_USAGE);
  std::string expected = "valid types: ";
  for (const SignatureRow& row : SIGNATURES) {
    if (&row != &SIGNATURES.front()) expected += ", ";
    expected += row.key;
  }
  EXPECT_NE(p.err.find("unknown type 'docx'; " + expected + "\n"),
            std::string::npos)
      << p.err;
}

TEST(CarveOptions, HelpAndVersionGoToStandardOutputAndExitZero) {
  Parsed help = parse({"--help"});
  EXPECT_FALSE(help.result.options);
  EXPECT_EQ(help.result.exit_status, EXIT_DONE);
  for (const char* part :
       {"Usage: salvik-carve [OPTIONS] SOURCE OUTDIR\n", "OUTDIR", "--types",
        "--list-types", "--quiet", "--version", "130"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  EXPECT_EQ(help.err, "");

  // Each system's help speaks of its own sources and stop requests.
#ifdef _WIN32
  const std::vector<const char*> said = {"E:", "\\\\.\\E:", "Ctrl-Break"};
  const std::vector<const char*> unsaid = {"SIGTERM", "device node", "143"};
#else
  const std::vector<const char*> said = {"device node", "SIGTERM", "143"};
  const std::vector<const char*> unsaid = {"Ctrl-Break", "E:"};
#endif
  for (const char* part : said)
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  for (const char* part : unsaid)
    EXPECT_EQ(help.out.find(part), std::string::npos) << part;

  Parsed version = parse({"--version"});
  EXPECT_FALSE(version.result.options);
  EXPECT_EQ(version.result.exit_status, EXIT_DONE);
  EXPECT_EQ(version.out, std::string("salvik-carve ") + SALVIK_VERSION + "\n");
}

TEST(CarveOptions, ListTypesNeedsNoSourceOrOutdir) {
  Parsed p = parse({"--list-types"});
  ASSERT_TRUE(p.result.options) << p.err;
  EXPECT_TRUE(p.result.options->list_types);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(ListTypes, PrintsKeyLabelExtensionAndLargestSizeOfEveryRowInOrder) {
  std::ostringstream out, err;
  ASSERT_EQ(carve_main({"salvik-carve", "--list-types"}, out, err), EXIT_DONE);
  EXPECT_EQ(err.str(), "");
  std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), SIGNATURES.size() + 1);
  EXPECT_EQ(words_of(lines[0]),
            (std::vector<std::string>{"KEY", "LABEL", "EXT", "MAX", "SIZE"}));

  // Columns line up: every row's label and extension start where the
  // heading's do.
  const size_t label_column = lines[0].find("LABEL");
  const size_t ext_column = lines[0].find("EXT");
  for (size_t i = 0; i < SIGNATURES.size(); ++i) {
    const SignatureRow& row = SIGNATURES[i];
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, row.key.size() + 1), std::string(row.key) + " ");
    EXPECT_EQ(line.substr(label_column, row.entry.label.size()),
              row.entry.label);
    EXPECT_EQ(line.substr(ext_column, row.entry.ext.size() + 1),
              std::string(row.entry.ext) + " ");
  }

  // Sizes read as their binary units; the ISO row's 8 GiB does not fit in
  // 32 bits.
  const std::pair<size_t, const char*> sizes[] = {
      {0, "30 MiB"}, {5, "200 MiB"}, {7, "800 MiB"},
      {11, "8 GiB"}, {17, "1 MiB"},
  };
  for (auto [row, size] : sizes) {
    const std::string& line = lines[row + 1];
    EXPECT_EQ(line.substr(line.size() - std::string(size).size()), size)
        << line;
  }
}

}  // namespace
}  // namespace salvik
