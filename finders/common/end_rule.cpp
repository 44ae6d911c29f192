// The plain footer search and the closing line break.
#include "finders/common/end_rule.h"

#include <algorithm>

#include "finders/common/byte_search.h"
#include "finders/common/kind.h"

namespace salvik {

FooterSearch::FooterSearch(const Kind& kind, bool carry)
    : header_(kind.row.entry.header),
      footer_(kind.row.entry.footer),
      ignore_case_(kind.footer_ignores_case),
      carry_(carry) {}

uint64_t FooterSearch::find_footer(ByteView buf, uint64_t idx) {
  const uint64_t from = idx + header_.size();
  uint64_t search_from = from;
  // A file that pends is met again every round: the search goes on where
  // the last call stopped instead of reading the file again from its start.
  if (carry_ && resume_.idx == idx) search_from = std::max(from, resume_.from);
  const uint64_t p = ignore_case_
                         ? find_ignoring_case(buf, search_from, footer_)
                         : find_bytes(buf, search_from, footer_);
  if (p == buf.size()) {
    const uint64_t tail = footer_.size() - 1;
    resume_ = {
        idx, std::max(search_from, buf.size() > tail ? buf.size() - tail : 0)};
  }
  return p;
}

PieceEnd FooterSearch::end_of(ByteView buf, uint64_t idx, bool) {
  const uint64_t p = find_footer(buf, idx);
  if (p == buf.size()) return PieceEnd::open();
  return PieceEnd::at(p + footer_.size());
}

void FooterSearch::shift(uint64_t count) {
  if (resume_.idx == UINT64_MAX) return;
  resume_.idx -= count;
  resume_.from -= count;
}

std::unique_ptr<EndRule> make_footer_search(const Kind& kind, bool carry) {
  return std::make_unique<FooterSearch>(kind, carry);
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
