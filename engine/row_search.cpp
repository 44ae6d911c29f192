#include "engine/row_search.h"

#include <algorithm>

#include "engine/scan_limits.h"
#include "finders/common/byte_search.h"

namespace salvik {

RowSearch::RowSearch(const Kind& kind, MatchQueue* queue)
    : kind_(kind),
      entry_(kind.row.entry),
      queue_(queue),
      ending_(kind.finder     ? Ending::finder
              : kind.end_rule ? Ending::footer
                              : Ending::blind),
      // Only the one-pass search carries an end rule's reading from round
      // to round; the plain search reads a pending file again, as the tests
      // compare both.
      end_rule_(kind.end_rule && !kind.finder
                    ? kind.end_rule(kind, queue != nullptr)
                    : nullptr) {}

std::optional<uint64_t> RowSearch::search(ByteView buf, uint64_t limit,
                                          bool final, const PieceSink& sink,
                                          ByteView padded,
                                          uint64_t cut_longer_than) {
  padded_ = final ? padded : ByteView{};
  for (;;) {
    const uint64_t idx = next_match(buf, limit);
    if (idx >= limit) {
      start_ = std::max(start_, limit);
      return std::nullopt;
    }
    Decision d = decide(buf, idx, final, sink);
    if (d.pends && buf.size() - d.keep_from > cut_longer_than) {
      emit(d.keep_from, buf.size(), false, entry_.ext, sink);
      start_ = idx + entry_.header.size();
      continue;
    }
    if (d.pends) {
      start_ = idx;
      return d.keep_from;
    }
    start_ = d.next;
  }
}

uint64_t RowSearch::next_match(ByteView buf, uint64_t limit) {
  return match_from(buf, start_, limit);
}

uint64_t RowSearch::match_from(ByteView buf, uint64_t from, uint64_t limit) {
  if (queue_) return queue_->next_at_or_after(from, UINT64_MAX);
  const std::string_view header = entry_.header;
  const ByteView visible =
      buf.first(std::min<uint64_t>(buf.size(), limit + header.size() - 1));
  const uint64_t p = find_bytes(visible, from, header);
  return p == visible.size() ? UINT64_MAX : p;
}

void RowSearch::shift(uint64_t count) {
  start_ -= count;
  if (end_rule_) end_rule_->shift(count);
  if (queue_) queue_->shift(count);
}

RowSearch::Decision RowSearch::decide(ByteView buf, uint64_t idx, bool final,
                                      const PieceSink& sink) {
  switch (ending_) {
    case Ending::finder:
      return decide_by_finder(buf, idx, final, sink);
    case Ending::footer:
      return decide_by_footer(buf, idx, final, sink);
    case Ending::blind:
      break;
  }
  return decide_blind(buf, idx, final, sink);
}

RowSearch::Decision RowSearch::decide_by_finder(ByteView buf, uint64_t idx,
                                                bool final,
                                                const PieceSink& sink) {
  const uint64_t max_size = entry_.max_size;
  const uint64_t after_header = idx + entry_.header.size();
  FinderResult r = ask_finder(buf, idx, final);
  switch (r.outcome) {
    case FinderOutcome::located: {
      uint64_t end = r.end_idx;
      if (kind_.takes_line_break) {
        PieceEnd with_break = take_line_break(buf, end, final);
        if (with_break.found()) {
          if (with_break.end - r.real_start <= max_size) end = with_break.end;
        } else if (buf.size() - idx < max_size) {
          return {true, r.real_start, 0};  // the next byte decides
        }
      }
      std::string_view ext = r.ext_used.empty() ? entry_.ext : r.ext_used;
      // The search goes on behind a good file and inside a bad one; the
      // two differ only when a match of the row lies inside.
      const uint64_t behind = std::max(end, after_header);
      if (end > r.real_start && end - r.real_start <= max_size &&
          emit(r.real_start, end, true, ext, sink,
               has_match_in(buf, after_header, behind)) ==
              CarveStatus::corrupted)
        return {false, 0, after_header};
      return {false, 0, behind};
    }
    case FinderOutcome::need_more:
      return unfinished(buf, idx, r.real_start, final, sink);
    case FinderOutcome::not_a_file:
      // Not even in the sweep: the finder has read bytes that rule a file
      // out, and a piece from every such "BM" or "MZ" to the buffer's end
      // would be noise by the gigabyte.
      return {false, 0, after_header};
  }
  return {false, 0, after_header};
}

PieceEnd RowSearch::footer_end(ByteView buf, uint64_t idx, bool final) {
  // Short headers occur by chance in compressed data and machine code; a
  // piece from each would run to the next file's footer or to max_size.
  if (kind_.opening_check) {
    const PieceEnd opening = kind_.opening_check(buf, idx);
    if (!opening.found()) return opening;
  }
  return end_rule_->end_of(buf, idx, final);
}

RowSearch::Decision RowSearch::decide_by_footer(ByteView buf, uint64_t idx,
                                                bool final,
                                                const PieceSink& sink) {
  const uint64_t max_size = entry_.max_size;
  const PieceEnd found = footer_end(buf, idx, final);
  if (found.no_file()) return {false, 0, idx + entry_.header.size()};
  if (!found.found()) return unfinished(buf, idx, idx, final, sink);
  uint64_t end = found.end;
  if (!found.whole) {
    // Cut where its structure breaks, or where a later file of the kind
    // begins: the search goes on inside, at the next header (an archive's
    // members excepted), so that nothing the piece holds is lost.
    if (end - idx <= max_size) emit(idx, end, false, entry_.ext, sink);
    if (kind_.search_resumes_behind_piece) return {false, 0, end};
    return {false, 0, idx + entry_.header.size()};
  }
  if (kind_.takes_line_break) {
    PieceEnd with_break = take_line_break(buf, end, final);
    if (with_break.found()) {
      if (with_break.end - idx <= max_size) end = with_break.end;
    } else if (buf.size() - idx < max_size) {
      return {true, idx, 0};  // the next byte decides
    }
  }
  CarveStatus verdict = CarveStatus::corrupted;
  const bool steers = final && !kind_.search_resumes_behind_piece;
  if (end - idx <= max_size)
    verdict = emit(idx, end, true, entry_.ext, sink, steers);
  for (const FileSpan& inner : end_rule_->files_inside())
    emit(inner.begin, inner.end, true, entry_.ext, sink);
  // An archive's members open with the archive's own header: behind a
  // piece of such a kind the search goes on at its end, whatever its
  // verdict, or each member would be carved as an archive reaching to the
  // same end.
  if (kind_.search_resumes_behind_piece ||
      (final && verdict != CarveStatus::corrupted))
    return {false, 0, end};
  return {false, 0, idx + entry_.header.size()};
}

RowSearch::Decision RowSearch::decide_blind(ByteView buf, uint64_t idx,
                                            bool final, const PieceSink& sink) {
  const uint64_t window = std::min(FOOTERLESS_WINDOW, entry_.max_size);
  const uint64_t left = buf.size() - idx;
  if (left < window && !final) return {true, idx, 0};
  emit(idx, idx + std::min(window, left), false, entry_.ext, sink);
  return {false, 0, idx + entry_.header.size()};
}

// The file starts at `pend_from` (before the match where the header lies
// inside the file), so that is where a piece cut short starts too. Cut
// short, it hides nothing: the search goes on right after the header.
RowSearch::Decision RowSearch::unfinished(ByteView buf, uint64_t idx,
                                          uint64_t pend_from, bool final,
                                          const PieceSink& sink) {
  const uint64_t max_size = entry_.max_size;
  const uint64_t left = buf.size() - pend_from;
  const uint64_t after_header = idx + entry_.header.size();
  if (!final) {
    if (left < max_size) return {true, pend_from, 0};
    emit(pend_from, pend_from + max_size, false, entry_.ext, sink);
    return {false, 0, after_header};
  }
  const uint64_t length = std::min(max_size, left);
  if (length > MIN_SWEEP_CARVE)
    emit(pend_from, pend_from + length, false, entry_.ext, sink);
  return {false, 0, after_header};
}

FinderResult RowSearch::ask_finder(ByteView buf, uint64_t idx,
                                   bool final) const {
  const FinderResult r = kind_.finder(buf, idx);
  if (!final || r.outcome != FinderOutcome::need_more ||
      padded_.size() <= buf.size())
    return r;
  // A file whose last byte is the source's last one is whole: the zeros
  // behind it show the finder where its structure stops. An answer that
  // reaches into the zeros, or that the zeros alone rule out, says nothing
  // of the source's bytes; the file is then unfinished as before.
  const FinderResult at_end = kind_.finder(padded_, idx);
  if (at_end.outcome == FinderOutcome::located && at_end.end_idx <= buf.size())
    return at_end;
  return r;
}

CarveStatus RowSearch::emit(uint64_t begin, uint64_t end, bool complete,
                            std::string_view ext, const PieceSink& sink,
                            bool verdict_needed) {
  return sink(Piece{&kind_, ext, begin, end, complete, verdict_needed});
}

bool RowSearch::has_match_in(ByteView buf, uint64_t from, uint64_t to) {
  if (from >= to) return false;
  // The one-pass scan may not have queued the matches of the buffer's last
  // bytes yet: a span that reaches them counts as holding one.
  constexpr uint64_t UNSCANNED_TAIL = 64;
  if (queue_ && to + UNSCANNED_TAIL > buf.size()) return true;
  return match_from(buf, from, to) < to;
}

}  // namespace salvik
