// The integrity check: one rule per extension, chosen from a table.
//
// This is the one place that turns any failure inside a test into the
// verdict "corrupted". Every test below reads only inside the piece, and
// validate_file catches whatever a test throws (memory running out, above
// all), so no input can make the check fail or bring the scan down.
#include "engine/validate.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/json_check.h"
#include "engine/zip_check.h"

namespace salvik {

namespace {

using namespace std::string_view_literals;

constexpr uint64_t PDF_TAIL = 32;     // "%%EOF" must lie in the last 32 bytes
constexpr uint64_t HTML_REACH = 200;  // the tags' reach from either end

uint8_t _fold(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}

bool _starts_with(ByteView d, std::string_view s) {
  if (d.size() < s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (d[i] != static_cast<uint8_t>(s[i])) return false;
  return true;
}

bool _ends_with(ByteView d, std::string_view s) {
  return d.size() >= s.size() && _starts_with(d.last(s.size()), s);
}

// Whether `needle` lies wholly within `hay`; with `fold`, ASCII letters
// match either case and no other byte is folded.
bool _contains(ByteView hay, std::string_view needle, bool fold) {
  if (hay.size() < needle.size()) return false;
  for (size_t at = 0; at + needle.size() <= hay.size(); ++at) {
    size_t i = 0;
    for (; i < needle.size(); ++i) {
      const uint8_t a = hay[at + i];
      const uint8_t b = static_cast<uint8_t>(needle[i]);
      if (fold ? _fold(a) != _fold(b) : a != b) break;
    }
    if (i == needle.size()) return true;
  }
  return false;
}

ByteView _head(ByteView d, uint64_t n) {
  return d.first(n < d.size() ? n : d.size());
}
ByteView _tail(ByteView d, uint64_t n) {
  return d.last(n < d.size() ? n : d.size());
}

bool _jpg(ByteView d) {
  return _starts_with(d, "\xFF\xD8\xFF"sv) && _ends_with(d, "\xFF\xD9"sv);
}

bool _png(ByteView d) {
  return _starts_with(d, "\x89PNG\r\n\x1A\n"sv) &&
         _ends_with(d, "IEND\xAE\x42\x60\x82"sv);
}

bool _pdf(ByteView d) {
  return _starts_with(d, "%PDF-"sv) &&
         _contains(_tail(d, PDF_TAIL), "%%EOF"sv, false);
}

bool _zip(ByteView d) { return check_zip(d) == ZipFault::none; }

bool _gif(ByteView d) { return !d.empty() && d.back() == 0x3B; }

bool _exe(ByteView d) { return _starts_with(d, "MZ"sv); }

bool _json(ByteView d) { return is_valid_json(d); }

// A piece of HTML_REACH bytes or fewer is searched whole for both tags,
// which is what taking the head and the tail of it already does.
bool _html(ByteView d) {
  return _contains(_head(d, HTML_REACH), "<html"sv, true) &&
         _contains(_tail(d, HTML_REACH), "</html>"sv, true);
}

struct Rule {
  std::string_view ext;
  bool (*test)(ByteView);  // nullptr: no test, the verdict is `holds`
  CarveStatus holds;
  CarveStatus fails;
};

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr CarveStatus UNCERTAIN = CarveStatus::uncertain;

constexpr std::array<Rule, 17> RULES = {{
    {"jpg", _jpg, VALID, CORRUPTED},
    {"png", _png, VALID, CORRUPTED},
    {"pdf", _pdf, VALID, CORRUPTED},
    {"zip", _zip, VALID, CORRUPTED},
    {"bmp", nullptr, VALID, VALID},
    {"gif", _gif, VALID, CORRUPTED},
    {"mp4", nullptr, VALID, VALID},
    {"m4a", nullptr, VALID, VALID},
    {"mp3", nullptr, VALID, VALID},
    {"iso", nullptr, VALID, VALID},
    {"exe", _exe, VALID, CORRUPTED},
    {"json", _json, VALID, CORRUPTED},
    // A page without its tags may still be a page: unverifiable, not bad.
    {"html", _html, VALID, UNCERTAIN},
    {"py", nullptr, UNCERTAIN, UNCERTAIN},
    {"bat", nullptr, UNCERTAIN, UNCERTAIN},
    {"rar", nullptr, UNCERTAIN, UNCERTAIN},
    {"7z", nullptr, UNCERTAIN, UNCERTAIN},
}};

}  // namespace

CarveStatus validate_file(std::string_view ext, ByteView data,
                          bool structurally_complete) {
  if (!structurally_complete) return CORRUPTED;
  for (const Rule& rule : RULES) {
    if (rule.ext != ext) continue;
    if (rule.test == nullptr) return rule.holds;
    try {
      return rule.test(data) ? rule.holds : rule.fails;
    } catch (...) {
      return CORRUPTED;
    }
  }
  return UNCERTAIN;
}

}  // namespace salvik
