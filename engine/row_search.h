// The search of one signature row over the scan buffer, and the decision of
// where each of its matches ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/header_scanner.h"
#include "finders/common/kind.h"

namespace salvik {

/// A piece to write: buffer positions [begin, end).
struct Piece {
  const Kind* kind = nullptr;
  std::string_view ext;
  uint64_t begin = 0;
  uint64_t end = 0;
  bool complete = false;
  /// Where the search goes on depends on the piece's verdict: the sink
  /// must judge it before it answers.
  bool verdict_needed = false;
};

/// Takes a piece to judge and file. Answers its verdict when the piece says
/// it is needed; otherwise the answer is not looked at, and the piece may
/// be judged later, elsewhere.
using PieceSink = std::function<CarveStatus(const Piece& piece)>;

/// How the pieces of a row end.
enum class Ending { finder, footer, blind };

class RowSearch {
 public:
  /// The row takes its matches from `queue`, filled by one scan of the
  /// buffer for every row; without one it searches the buffer itself, the
  /// plain way that the tests hold the scan to.
  RowSearch(const Kind& kind, MatchQueue* queue);

  /// Decides the row's matches that start before `limit`, from where the
  /// previous call left off, handing every piece to `sink`. In a round
  /// (`final` false) the search stops at the first file whose end is not yet
  /// in the buffer and answers the position it must be kept from; the next
  /// call decides that match again. In the final sweep nothing pends, and
  /// `padded`, when given, is the buffer with zeros behind its end: the
  /// source ends there, so a finder that needs bytes after a file's last
  /// byte to see its end is asked again over the zeros.
  ///
  /// A piece cut short of its end, or judged corrupted, hides nothing: the
  /// search goes on at the row's next header inside it.
  ///
  /// A file whose end is not in the buffer and that holds more than
  /// `cut_longer_than` bytes of it does not pend: it is cut where the
  /// buffer ends, as when no room is left to hold it, and the search goes
  /// on after its header.
  std::optional<uint64_t> search(ByteView buf, uint64_t limit, bool final,
                                 const PieceSink& sink, ByteView padded = {},
                                 uint64_t cut_longer_than = UINT64_MAX);

  /// The buffer has dropped its first `count` bytes.
  void shift(uint64_t count);

  const Kind& kind() const { return kind_; }

 private:
  struct Decision {
    bool pends = false;
    uint64_t keep_from = 0;  // when pending: the file's first byte
    uint64_t next = 0;       // otherwise: where the search goes on
  };

  uint64_t next_match(ByteView buf, uint64_t limit);
  // The row's first match at or after `from` that starts before `limit`
  // (the queue's first at or after `from` when there is one); UINT64_MAX
  // when there is none.
  uint64_t match_from(ByteView buf, uint64_t from, uint64_t limit);
  Decision decide(ByteView buf, uint64_t idx, bool final,
                  const PieceSink& sink);
  Decision decide_by_finder(ByteView buf, uint64_t idx, bool final,
                            const PieceSink& sink);
  Decision decide_by_footer(ByteView buf, uint64_t idx, bool final,
                            const PieceSink& sink);
  Decision decide_blind(ByteView buf, uint64_t idx, bool final,
                        const PieceSink& sink);
  // The end of a match's file by the kind's opening check and end rule,
  // before the line break.
  PieceEnd footer_end(ByteView buf, uint64_t idx, bool final);
  // A match whose end is not in the buffer: pend, or cut it short.
  Decision unfinished(ByteView buf, uint64_t idx, uint64_t pend_from,
                      bool final, const PieceSink& sink);
  CarveStatus emit(uint64_t begin, uint64_t end, bool complete,
                   std::string_view ext, const PieceSink& sink,
                   bool verdict_needed = false);
  // Whether the row has a match in [from, to).
  bool has_match_in(ByteView buf, uint64_t from, uint64_t to);
  // The finder's answer; in the sweep, over the zeros behind the source's
  // end when the buffer alone leaves it waiting.
  FinderResult ask_finder(ByteView buf, uint64_t idx, bool final) const;

  const Kind& kind_;
  const SignatureEntry& entry_;
  MatchQueue* queue_;
  Ending ending_;
  std::unique_ptr<EndRule> end_rule_;
  uint64_t start_ = 0;
  ByteView padded_;  // during a sweep
};

}  // namespace salvik
