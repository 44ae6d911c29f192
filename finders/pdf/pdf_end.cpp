// The PDF end rule: a linearized file's stated length, the first "%%EOF"
// otherwise, and the incremental updates that follow either.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "finders/common/byte_search.h"
#include "finders/pdf/pdf.h"

namespace salvik {

namespace {

using std::string_view;

constexpr string_view EOF_MARK = "%%EOF";
constexpr uint64_t HEADER_SIZE = 5;              // "%PDF-"
constexpr uint64_t LINEARIZATION_WINDOW = 1024;  // where the dictionary lies
constexpr uint64_t EOF_TAIL = 32;                // where the last %%EOF lies
// White space between an %%EOF and the revision after it. Writers put a line
// break or two there; a longer run is padding or slack, not an update.
constexpr uint64_t MAX_GAP = 256;
constexpr uint64_t MAX_NUMBER_DIGITS = 10;
constexpr uint64_t MAX_SPACE_RUN = 16;

string_view _as_chars(ByteView buf) {
  return {reinterpret_cast<const char*>(buf.data()), buf.size()};
}

// PDF white space, NUL aside: zero-filled slack after a file must not read
// as the gap before another revision.
bool _is_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool _is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool _ends_name(uint8_t c) {
  return c == 0 || _is_space(c) ||
         string_view("()<>[]{}/%").find(c) != string_view::npos;
}

struct LinearizationDict {
  bool whole = false;              // "<<" ... "/Linearized" ... ">>" seen
  std::optional<uint64_t> length;  // its /L, when it states one
};

// Reads the integer after the key /L (exactly that key) in `dict`.
std::optional<uint64_t> _read_file_length(string_view dict) {
  for (size_t k = dict.find("/L"); k != string_view::npos;
       k = dict.find("/L", k + 1)) {
    size_t p = k + 2;
    if (p >= dict.size() || !_is_space(dict[p])) continue;  // /Length, ...
    while (p < dict.size() && _is_space(dict[p])) ++p;
    uint64_t value = 0;
    size_t digits = 0;
    for (; p < dict.size() && _is_digit(dict[p]); ++p, ++digits) {
      if (value > (std::numeric_limits<uint64_t>::max() - 9) / 10)
        return std::nullopt;
      value = value * 10 + (dict[p] - '0');
    }
    return digits > 0 ? std::optional<uint64_t>(value) : std::nullopt;
  }
  return std::nullopt;
}

LinearizationDict _read_linearization(string_view window) {
  for (size_t key = window.find("/Linearized"); key != string_view::npos;
       key = window.find("/Linearized", key + 1)) {
    size_t after = key + string_view("/Linearized").size();
    if (after < window.size() && !_ends_name(window[after])) continue;
    size_t open = window.rfind("<<", key);
    if (open == string_view::npos) continue;
    size_t closed_before = window.rfind(">>", key);
    if (closed_before != string_view::npos && closed_before > open) continue;
    size_t close = window.find(">>", after);
    if (close == string_view::npos) return {};
    string_view dict = window.substr(open + 2, close - open - 2);
    return {true, _read_file_length(dict)};
  }
  return {};
}

// One past the last "%%EOF" lying wholly in the last EOF_TAIL bytes of
// [idx, file_end).
std::optional<uint64_t> _last_eof_in_tail(ByteView buf, uint64_t idx,
                                          uint64_t file_end) {
  uint64_t from = file_end - std::min(file_end - idx, EOF_TAIL);
  size_t at = _as_chars(buf.subspan(from, file_end - from)).rfind(EOF_MARK);
  if (at == string_view::npos) return std::nullopt;
  return from + at + EOF_MARK.size();
}

enum class Tri { yes, no, need_more };

Tri _literal(ByteView buf, uint64_t& p, string_view text) {
  for (char c : text) {
    if (p >= buf.size()) return Tri::need_more;
    if (buf[p] != static_cast<uint8_t>(c)) return Tri::no;
    ++p;
  }
  return Tri::yes;
}

// A run of 1 to `most` bytes that satisfy `is`, ending before a byte that
// does not.
template <typename Pred>
Tri _run(ByteView buf, uint64_t& p, uint64_t most, Pred is) {
  uint64_t from = p;
  while (p < buf.size() && is(buf[p])) {
    if (++p - from > most) return Tri::no;
  }
  if (p >= buf.size()) return Tri::need_more;
  return p > from ? Tri::yes : Tri::no;
}

// Whether the bytes at `p` open a body section: "xref", or an object header
// "N G obj".
Tri _opens_section(ByteView buf, uint64_t p) {
  if (buf[p] == 'x') return _literal(buf, p, "xref");
  if (!_is_digit(buf[p])) return Tri::no;
  for (int field = 0; field < 2; ++field) {
    Tri t = _run(buf, p, MAX_NUMBER_DIGITS, _is_digit);
    if (t != Tri::yes) return t;
    t = _run(buf, p, MAX_SPACE_RUN, _is_space);
    if (t != Tri::yes) return t;
  }
  return _literal(buf, p, "obj");
}

// The first "%%EOF" at or after `from` in `view`, passing over what an
// earlier search from the same place has found empty.
uint64_t _find_eof(ByteView view, uint64_t from, PdfProgress& at) {
  const uint64_t start =
      at.search_from == from ? std::max(from, at.searched) : from;
  const uint64_t found = find_bytes(view, start, EOF_MARK);
  if (found >= view.size()) {
    at.search_from = from;
    const uint64_t tail = EOF_MARK.size() - 1;
    at.searched = std::max(start, view.size() > tail ? view.size() - tail : 0);
  }
  return found;
}

// From the revision reached in `at` (its "%%EOF" ending at eof_end, the
// piece ending at end), follows the incremental updates behind it to the
// last one whose "%%EOF" ends at or before `limit`.
PieceEnd _follow_updates(ByteView buf, PdfProgress& at, uint64_t limit,
                         bool final) {
  ByteView view = buf.first(std::min<uint64_t>(buf.size(), limit));
  // Past `limit` nothing more can count, so the answer need not wait there.
  bool may_grow = !final && limit > buf.size();
  auto undecided = [&] {
    return may_grow ? PieceEnd::open() : PieceEnd::at(at.end);
  };
  while (true) {
    uint64_t p = at.eof_end;
    while (p < view.size() && _is_space(view[p]) && p - at.eof_end < MAX_GAP)
      ++p;
    if (p - at.eof_end >= MAX_GAP) return PieceEnd::at(at.end);
    if (p >= view.size()) return undecided();
    Tri opens = _opens_section(view, p);
    if (opens == Tri::no) return PieceEnd::at(at.end);
    if (opens == Tri::need_more) return undecided();
    uint64_t next = _find_eof(view, p, at);
    if (next >= view.size()) return undecided();
    at.eof_end = at.end = next + EOF_MARK.size();
  }
}

}  // namespace

PieceEnd find_pdf_end(ByteView buf, uint64_t idx, uint64_t max_size, bool final,
                      PdfProgress* progress) {
  if (idx >= buf.size()) return PieceEnd::open();
  uint64_t limit = idx + std::min(max_size, UINT64_MAX - idx);
  PdfProgress fresh;
  fresh.idx = idx;
  fresh.search_from = fresh.searched = idx;
  PdfProgress& at = progress != nullptr ? *progress : fresh;
  if (at.idx != idx) at = fresh;
  // The revisions reached stay reached: the bytes that led there are the
  // same, only more of them follow.
  if (at.revision) return _follow_updates(buf, at, limit, final);

  ByteView rest = buf.subspan(idx);
  ByteView window = rest.first(std::min(rest.size(), LINEARIZATION_WINDOW));
  LinearizationDict dict = _read_linearization(_as_chars(window));
  if (!dict.whole && window.size() < LINEARIZATION_WINDOW && !final)
    return PieceEnd::open();

  if (dict.length && *dict.length <= max_size) {
    uint64_t file_end = idx + *dict.length;
    if (file_end > buf.size()) {
      if (!final) return PieceEnd::open();
    } else if (auto eof_end = _last_eof_in_tail(buf, idx, file_end)) {
      // Hand back the end of the %%EOF when the engine's line-break rule
      // restores /L from there, so every PDF piece ends the same way. A CR
      // at the buffer's end may be the first half of CR LF: the byte behind
      // it decides, as it will for the line-break rule.
      const PieceEnd restored = take_line_break(buf, *eof_end, final);
      if (!restored.found()) return PieceEnd::open();
      uint64_t end = restored == PieceEnd::at(file_end) ? *eof_end : file_end;
      at.revision = true;
      at.eof_end = *eof_end;
      at.end = end;
      return _follow_updates(buf, at, limit, final);
    }
  }

  uint64_t first = _find_eof(buf, idx + HEADER_SIZE, at);
  if (first >= buf.size()) return PieceEnd::open();
  at.revision = true;
  at.eof_end = at.end = first + EOF_MARK.size();
  return _follow_updates(buf, at, limit, final);
}

}  // namespace salvik
