// The search of one signature row over the scan buffer, and the decision of
// where each of its matches ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/finder_result.h"
#include "engine/header_scanner.h"
#include "engine/piece_end.h"
#include "engine/signatures.h"

namespace salvik {

/// A piece to write: buffer positions [begin, end).
struct Piece {
  std::string_view key;
  std::string_view ext;
  uint64_t begin = 0;
  uint64_t end = 0;
  bool complete = false;
};

using PieceSink = std::function<void(const Piece& piece)>;

/// A test of the bytes after a header match (see piece_end.h).
using OpeningCheck = PieceEnd (*)(ByteView buf, uint64_t idx);

/// How the pieces of a row end.
enum class Ending { finder, footer, blind };

class RowSearch {
 public:
  /// The row takes its matches from `queue`, filled by one scan of the
  /// buffer for every row; without one it searches the buffer itself, the
  /// plain way that the tests hold the scan to.
  RowSearch(const SignatureRow& row, Finder finder, MatchQueue* queue);

  /// Decides the row's matches that start before `limit`, from where the
  /// previous call left off, handing every piece to `sink`. In a round
  /// (`final` false) the search stops at the first file whose end is not yet
  /// in the buffer and answers the position it must be kept from; the next
  /// call decides that match again. In the final sweep nothing pends.
  std::optional<uint64_t> search(ByteView buf, uint64_t limit, bool final,
                                 const PieceSink& sink);

  /// The buffer has dropped its first `count` bytes.
  void shift(uint64_t count);

  const SignatureRow& row() const { return row_; }

 private:
  struct Decision {
    bool pends = false;
    uint64_t keep_from = 0;  // when pending: the file's first byte
    uint64_t next = 0;       // otherwise: where the search goes on
  };

  uint64_t next_match(ByteView buf, uint64_t limit);
  Decision decide(ByteView buf, uint64_t idx, bool final,
                  const PieceSink& sink);
  Decision decide_by_finder(ByteView buf, uint64_t idx, bool final,
                            const PieceSink& sink);
  Decision decide_by_footer(ByteView buf, uint64_t idx, bool final,
                            const PieceSink& sink);
  Decision decide_blind(ByteView buf, uint64_t idx, bool final,
                        const PieceSink& sink);
  // The end of a match's file by the row's footer rule, before the line
  // break; nullopt while it is not in the buffer; end NO_FILE when the
  // match opens no file of the kind. `whole` is false for a file cut short
  // where another file begins.
  struct FooterEnd {
    uint64_t end;
    bool whole;
  };
  std::optional<FooterEnd> footer_end(ByteView buf, uint64_t idx, bool final);
  // A match whose end is not in the buffer: pend, or cut it short.
  Decision unfinished(ByteView buf, uint64_t idx, uint64_t pend_from,
                      bool final, const PieceSink& sink);
  void emit(uint64_t begin, uint64_t end, bool complete, std::string_view ext,
            const PieceSink& sink) const;

  const SignatureRow& row_;
  Finder finder_;
  MatchQueue* queue_;
  Ending ending_;
  bool takes_line_break_;
  OpeningCheck opening_check_;
  uint64_t start_ = 0;
  // Where the footer search of the pending match `idx` goes on.
  struct {
    uint64_t idx = UINT64_MAX;
    uint64_t from = 0;
  } footer_resume_;
  JpegProgress jpeg_progress_;
  PdfProgress pdf_progress_;
};

}  // namespace salvik
