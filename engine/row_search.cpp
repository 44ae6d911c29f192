#include "engine/row_search.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_search.h"
#include "engine/piece_end.h"
#include "engine/scan_limits.h"

namespace salvik {
namespace {

// Text formats whose closing mark is followed by a line break that belongs
// to the file: cut right after the mark, no recovered copy would match its
// original's hash.
bool ends_with_line_break(std::string_view key) {
  return key == "pdf" || key == "html" || key == "html2" || key == "json";
}

OpeningCheck opening_check_of(std::string_view key) {
  if (key == "zip") return zip_local_header;
  if (key == "png") return png_first_chunk;
  if (key == "pdf") return pdf_version;
  return nullptr;
}

bool holds_at(ByteView buf, uint64_t pos, std::string_view bytes) {
  return pos <= buf.size() && buf.size() - pos >= bytes.size() &&
         std::memcmp(buf.data() + pos, bytes.data(), bytes.size()) == 0;
}

// footer_end's answer for a match that opens no file of the kind.
constexpr uint64_t NO_FILE = UINT64_MAX;

}  // namespace

RowSearch::RowSearch(const SignatureRow& row, Finder finder, MatchQueue* queue)
    : row_(row),
      finder_(finder),
      queue_(queue),
      ending_(finder                   ? Ending::finder
              : row.entry.has_footer() ? Ending::footer
                                       : Ending::blind),
      takes_line_break_(ends_with_line_break(row.key)),
      opening_check_(opening_check_of(row.key)) {}

std::optional<uint64_t> RowSearch::search(ByteView buf, uint64_t limit,
                                          bool final, const PieceSink& sink) {
  for (;;) {
    const uint64_t idx = next_match(buf, limit);
    if (idx >= limit) {
      start_ = std::max(start_, limit);
      return std::nullopt;
    }
    Decision d = decide(buf, idx, final, sink);
    if (d.pends) {
      start_ = idx;
      return d.keep_from;
    }
    start_ = d.next;
  }
}

uint64_t RowSearch::next_match(ByteView buf, uint64_t limit) {
  if (queue_) return queue_->next_at_or_after(start_, UINT64_MAX);
  const std::string_view header = row_.entry.header;
  const ByteView visible =
      buf.first(std::min<uint64_t>(buf.size(), limit + header.size() - 1));
  const uint64_t p = find_bytes(visible, start_, header);
  return p == visible.size() ? UINT64_MAX : p;
}

void RowSearch::shift(uint64_t count) {
  start_ -= count;
  if (footer_resume_.idx != UINT64_MAX) {
    footer_resume_.idx -= count;
    footer_resume_.from -= count;
  }
  jpeg_progress_.shift(count);
  pdf_progress_.shift(count);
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
  const uint64_t max_size = row_.entry.max_size;
  const uint64_t after_header = idx + row_.entry.header.size();
  FinderResult r = finder_(buf, idx);
  switch (r.outcome) {
    case FinderOutcome::located: {
      uint64_t end = r.end_idx;
      if (takes_line_break_) {
        PieceEnd with_break = take_line_break(buf, end, final);
        if (with_break.found) {
          if (with_break.end - r.real_start <= max_size) end = with_break.end;
        } else if (buf.size() - idx < max_size) {
          return {true, r.real_start, 0};  // the next byte decides
        }
      }
      std::string_view ext = r.ext_used.empty() ? row_.entry.ext : r.ext_used;
      if (end > r.real_start && end - r.real_start <= max_size)
        emit(r.real_start, end, true, ext, sink);
      return {false, 0, std::max(end, after_header)};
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

std::optional<RowSearch::FooterEnd> RowSearch::footer_end(ByteView buf,
                                                         uint64_t idx,
                                              bool final) {
  const SignatureEntry& e = row_.entry;
  const uint64_t from = idx + e.header.size();
  // Short headers occur by chance in compressed data and machine code; a
  // piece from each would run to the next file's footer or to max_size.
  if (opening_check_) {
    PieceEnd opening = opening_check_(buf, idx);
    if (opening.no_file) return FooterEnd{NO_FILE, false};
    if (!opening.found) return std::nullopt;
  }
  PieceEnd end;
  // A file that pends is met again every round: its end rule goes on where
  // the last call stopped instead of reading the file again from its start.
  // The plain search reads it again, as the tests compare both.
  if (row_.key == "jpg") {
    end = find_jpeg_end(buf, idx, final, queue_ ? &jpeg_progress_ : nullptr);
  } else if (row_.key == "pdf") {
    end = find_pdf_end(buf, idx, e.max_size, final,
                       queue_ ? &pdf_progress_ : nullptr);
  } else {
    uint64_t search_from = from;
    if (queue_ && footer_resume_.idx == idx)
      search_from = std::max(from, footer_resume_.from);
    const bool html = row_.key == "html" || row_.key == "html2";
    uint64_t p = html ? find_ignoring_case(buf, search_from, e.footer)
                      : find_bytes(buf, search_from, e.footer);
    if (p == buf.size()) {
      const uint64_t tail = e.footer.size() - 1;
      footer_resume_ = {
          idx,
          std::max(search_from, buf.size() > tail ? buf.size() - tail : 0)};
      return std::nullopt;
    }
    end = row_.key == "zip" ? zip_record_end(buf, p, final)
                            : PieceEnd::at(p + e.footer.size());
    if (!end.found) footer_resume_ = {idx, p};
    if (row_.key == "zip" && end.found) {
      // The record may close a later archive: one whose own start, as the
      // record tells it, lies behind the match. The match's archive then
      // lost its end, and the piece stops where the later one begins, so
      // that the later one is carved whole from its own match.
      const std::optional<uint64_t> start = zip_archive_start(buf, p);
      if (start && *start > idx && holds_at(buf, *start, e.header) &&
          zip_local_header(buf, *start).found)
        return FooterEnd{*start, false};
    }
  }
  if (end.no_file) return FooterEnd{NO_FILE, false};
  if (!end.found) return std::nullopt;
  return FooterEnd{end.end, true};
}

RowSearch::Decision RowSearch::decide_by_footer(ByteView buf, uint64_t idx,
                                                bool final,
                                                const PieceSink& sink) {
  const uint64_t max_size = row_.entry.max_size;
  std::optional<FooterEnd> found = footer_end(buf, idx, final);
  if (found && found->end == NO_FILE)
    return {false, 0, idx + row_.entry.header.size()};
  if (!found) return unfinished(buf, idx, idx, final, sink);
  uint64_t end = found->end;
  if (!found->whole) {
    if (end - idx <= max_size) emit(idx, end, false, row_.entry.ext, sink);
    return {false, 0, end};
  }
  if (takes_line_break_) {
    PieceEnd with_break = take_line_break(buf, end, final);
    if (with_break.found) {
      if (with_break.end - idx <= max_size) end = with_break.end;
    } else if (buf.size() - idx < max_size) {
      return {true, idx, 0};  // the next byte decides
    }
  }
  if (end - idx <= max_size) emit(idx, end, true, row_.entry.ext, sink);
  // Every member of an archive opens with the archive's own header: the
  // search goes on behind the archive, or each member would be carved as
  // an archive of its own reaching to the same end.
  if (final || row_.key == "zip") return {false, 0, end};
  return {false, 0, idx + row_.entry.header.size()};
}

RowSearch::Decision RowSearch::decide_blind(ByteView buf, uint64_t idx,
                                            bool final, const PieceSink& sink) {
  const uint64_t window = std::min(FOOTERLESS_WINDOW, row_.entry.max_size);
  const uint64_t left = buf.size() - idx;
  if (left < window && !final) return {true, idx, 0};
  emit(idx, idx + std::min(window, left), false, row_.entry.ext, sink);
  return {false, 0, idx + row_.entry.header.size()};
}

RowSearch::Decision RowSearch::unfinished(ByteView buf, uint64_t idx,
                                          uint64_t pend_from, bool final,
                                          const PieceSink& sink) {
  const uint64_t max_size = row_.entry.max_size;
  const uint64_t left = buf.size() - idx;
  if (!final) {
    if (left < max_size) return {true, pend_from, 0};
    emit(idx, idx + max_size, false, row_.entry.ext, sink);
    return {false, 0, idx + max_size};
  }
  const uint64_t length = std::min(max_size, left);
  if (length > MIN_SWEEP_CARVE)
    emit(idx, idx + length, false, row_.entry.ext, sink);
  return {false, 0, idx + row_.entry.header.size()};
}

void RowSearch::emit(uint64_t begin, uint64_t end, bool complete,
                     std::string_view ext, const PieceSink& sink) const {
  sink(Piece{row_.key, ext, begin, end, complete});
}

}  // namespace salvik
