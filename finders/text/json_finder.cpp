// Where a JSON object ends: the brace that closes the first one.
#include <array>

#include "finders/text/json.h"

namespace salvik {
namespace {

// Bytes that may stand outside a string in a JSON object. Letters of any
// word pass (true, false and null among them); the integrity check judges
// whether the object is well-formed.
constexpr std::array<bool, 256> make_json_allowed() {
  std::array<bool, 256> allowed{};
  for (uint8_t c :
       {'\t', '\n', '\r', ' ', '+', ',', '-', '.', ':', '[', ']', '\'', '_'})
    allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  return allowed;
}
constexpr std::array<bool, 256> JSON_ALLOWED = make_json_allowed();

bool is_json_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

FinderResult find_json_end(ByteView buf, uint64_t idx) {
  // An object's first string is a key, so a colon follows it. Without this
  // test, "{\"" in compressed data or noise ends at some later brace often
  // enough to write thousands of pieces that are no JSON.
  uint64_t key_end = idx + 2;
  for (bool escaped = false; key_end < buf.size(); ++key_end) {
    const uint8_t c = buf[key_end];
    if (escaped)
      escaped = false;
    else if (c == '\\')
      escaped = true;
    else if (c == '"')
      break;
  }
  uint64_t colon = key_end + 1;
  while (colon < buf.size() && is_json_space(buf[colon])) ++colon;
  if (colon >= buf.size()) return FinderResult::need_more(idx);
  if (buf[colon] != ':') return FinderResult::not_a_file();

  uint64_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (uint64_t pos = idx; pos < buf.size(); ++pos) {
    const uint8_t c = buf[pos];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // The match opens the object, so a brace with nothing open is no JSON.
      if (depth == 0) return FinderResult::not_a_file();
      if (--depth == 0) return FinderResult::located(idx, pos + 1);
    } else if (!JSON_ALLOWED[c]) {
      return FinderResult::not_a_file();
    }
  }
  return FinderResult::need_more(idx);
}

}  // namespace salvik
