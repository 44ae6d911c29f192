#include "cli/carve_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "cli/help_text.h"
#include "finders/kinds.h"

namespace salvik {
namespace {

std::string valid_keys_text() {
  std::string text;
  for (const SignatureRow& row : SIGNATURES) {
    if (!text.empty()) text += ", ";
    text += row.key;
  }
  return text;
}

// Every largest size in the table is a whole number of MiB; a GiB-sized one
// reads better as such.
std::string size_text(uint64_t bytes) {
  if (bytes % GiB == 0) return std::to_string(bytes / GiB) + " GiB";
  if (bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string_view trimmed(std::string_view text) {
  const char* const SPACE = " \t";
  size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// The kinds of every -t value, each a comma-separated list of keys, in
// table order and each once; spaces around a key are allowed, as people
// type "jpg, png". The lists are split here rather than by CLI11, which
// drops an empty list and then takes the next word for a key.
std::vector<const Kind*> kinds_of(const std::vector<std::string>& lists) {
  std::array<bool, KINDS.size()> chosen{};
  for (const std::string& list : lists) {
    bool named_any = false;
    std::string_view rest = list;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view key = trimmed(rest.substr(0, comma));
      if (!key.empty()) {
        const Kind* kind = find_kind(key);
        if (!kind)
          throw CLI::ValidationError(
              "--types", "unknown type '" + std::string(key) +
                             "'; valid types: " + valid_keys_text());
        chosen[kind_index(*kind)] = true;
        named_any = true;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!named_any)
      throw CLI::ValidationError(
          "--types",
          "'" + list + "' names no type; valid types: " + valid_keys_text());
  }
  std::vector<const Kind*> kinds;
  for (const Kind& kind : KINDS)
    if (chosen[kind_index(kind)] || lists.empty()) kinds.push_back(&kind);
  return kinds;
}

// SOURCE and OUTDIR are needed unless --list-types is all that is asked,
// which CLI11 cannot express: it would show both as optional.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] SOURCE OUTDIR\n";
  }
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err) {
  CarveOptions options;
  CLI::App app{HELP_DESCRIPTION, "salvik-carve"};
  app.footer(HELP_FOOTER);
  app.formatter(std::make_shared<UsageFormatter>());
  // The same options on every system: CLI11 would take "/x" for an option
  // on Windows, where "/cards/disk.img" is a path.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version",
                       std::string("salvik-carve ") + SALVIK_VERSION);
  app.add_option("SOURCE", options.source, HELP_SOURCE);
  app.add_option("OUTDIR", options.out_dir,
                 "Folder that receives the recovered files; created if "
                 "missing");
  std::vector<std::string> type_lists;
  app.add_option("-t,--types", type_lists,
                 "Kinds to search for, as keys of --list-types separated by "
                 "commas (default: all)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("KEY[,KEY...]");
  app.add_flag("--list-types", options.list_types,
               "List the kinds that can be searched for, and exit");
  app.add_flag("-q,--quiet", options.quiet, "Show no progress");
  app.add_option("-j,--jobs", options.jobs,
                 "Threads that judge the pieces found (default: one per "
                 "core; 1 judges each piece on the scanning thread)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    // Both are needed unless --list-types is all that is asked; CLI11 cannot
    // make a positional required on a condition.
    if (!options.list_types) {
      if (options.source.empty()) throw CLI::RequiredError("SOURCE");
      if (options.out_dir.empty()) throw CLI::RequiredError("OUTDIR");
    }
    options.kinds = kinds_of(type_lists);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e, out, err);
    return {std::nullopt, status == 0 ? EXIT_DONE : EXIT_USAGE};
  }

  return {std::move(options), EXIT_DONE};
}

void write_type_list(std::ostream& out) {
  size_t key_width = 3;
  size_t label_width = 5;
  size_t ext_width = 4;
  for (const SignatureRow& row : SIGNATURES) {
    key_width = std::max(key_width, row.key.size());
    label_width = std::max(label_width, row.entry.label.size());
    ext_width = std::max(ext_width, row.entry.ext.size());
  }
  auto padded = [](std::string_view text, size_t width) {
    std::string cell(text);
    cell.resize(std::max(width, cell.size()), ' ');
    return cell;
  };
  auto line = [&](std::string_view key, std::string_view label,
                  std::string_view ext, std::string_view size) {
    out << padded(key, key_width + 2) << padded(label, label_width + 2)
        << padded(ext, ext_width + 2) << size << '\n';
  };
  line("KEY", "LABEL", "EXT", "MAX SIZE");
  for (const SignatureRow& row : SIGNATURES)
    line(row.key, row.entry.label, row.entry.ext,
         size_text(row.entry.max_size));
}

}  // namespace salvik
