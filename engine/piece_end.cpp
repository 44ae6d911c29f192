// The small end rules: the ZIP record, the closing line break, and the two
// searches the footer rows use.
#include "engine/piece_end.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "finders/bounded_reader.h"

namespace salvik {

namespace {

// Signature (4) + disk numbers (2 + 2) + entry counts (2 + 2) + directory
// size (4) + directory offset (4) + comment length (2).
constexpr uint64_t EOCD_FIXED_SIZE = 22;
constexpr uint64_t EOCD_COMMENT_LENGTH_AT = 20;

std::string_view _as_chars(ByteView buf) {
  return {reinterpret_cast<const char*>(buf.data()), buf.size()};
}

// Folds A-Z only: HTML tags are ASCII, and no other byte may match a letter.
unsigned char _fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

struct FoldedHash {
  size_t operator()(char c) const { return _fold(c); }
};
struct FoldedEqual {
  bool operator()(char a, char b) const { return _fold(a) == _fold(b); }
};

}  // namespace

uint64_t find_bytes(ByteView buf, uint64_t from, std::string_view needle) {
  if (from > buf.size()) return buf.size();
  size_t at = _as_chars(buf).find(needle, from);
  return at == std::string_view::npos ? buf.size() : at;
}

uint64_t find_ignoring_case(ByteView buf, uint64_t from,
                            std::string_view needle) {
  if (from > buf.size()) return buf.size();
  std::string_view hay = _as_chars(buf);
  // Horspool keeps the search linear-ish on the multi-MiB buffers of a
  // pending page, where a byte-by-byte retry would not.
  std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end(),
                                              FoldedHash{}, FoldedEqual{});
  auto hit = std::search(hay.begin() + from, hay.end(), searcher);
  return static_cast<uint64_t>(hit - hay.begin());
}

PieceEnd zip_record_end(ByteView buf, uint64_t footer_pos, bool final) {
  auto comment_length = le16(buf, footer_pos + EOCD_COMMENT_LENGTH_AT);
  if (comment_length) {
    uint64_t end = footer_pos + EOCD_FIXED_SIZE + *comment_length;
    if (end <= buf.size()) return PieceEnd::at(end);
  }
  // The sweep keeps what there is: a short record still carries the members.
  return final ? PieceEnd::at(buf.size()) : PieceEnd::open();
}

PieceEnd take_line_break(ByteView buf, uint64_t end, bool final) {
  if (end >= buf.size()) return final ? PieceEnd::at(end) : PieceEnd::open();
  if (buf[end] == '\n') return PieceEnd::at(end + 1);
  if (buf[end] != '\r') return PieceEnd::at(end);
  if (end + 1 < buf.size())
    return PieceEnd::at(buf[end + 1] == '\n' ? end + 2 : end + 1);
  // A CR at the buffer's last byte may be the first half of CR LF.
  return final ? PieceEnd::at(end + 1) : PieceEnd::open();
}

}  // namespace salvik
