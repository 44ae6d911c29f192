// The filing side of a scan: what happens to each judged piece, in the
// order the scan found them, and the state that only this side touches
// while the scan runs (the carved map, the pieces held back for the pass
// that puts fragments together, the last corrupted stretch of each kind).
//
// Every call but the constructor runs on the thread that files: the
// pipeline's filing thread while the scan runs, the scan's thread once the
// pipeline has drained or been abandoned. The scan never reaches into this
// state before that.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/carved_map.h"
#include "engine/piece_pipeline.h"
#include "engine/piece_writer.h"
#include "engine/reassembly_pass.h"
#include "engine/run_events.h"
#include "finders/kinds.h"

namespace salvik {

class HeldBytes;

class PieceFiler {
 public:
  /// Files through `writer`. With `reassemble`, corrupted pieces of kinds
  /// that can be put back together are held back, where `seekable` (else
  /// one line to `log` says why not).
  PieceFiler(PieceWriter& writer, LogCallback log, bool reassemble,
             bool seekable, std::string source_name);
  PieceFiler(const PieceFiler&) = delete;
  PieceFiler& operator=(const PieceFiler&) = delete;

  /// Files one judged piece; `held` is where `data` lies when not in a copy,
  /// `digests` those of `data` when taken already. Throws WriteError.
  void file(const FoundPiece& piece, ByteView data, HeldBytes* held,
            const Digests* digests);

  /// Once filing is over: the map of what was carved, and the pieces held
  /// back, in the order they were found.
  CarvedMap& map() { return map_; }
  std::vector<HeldBackPiece> take_held_back() { return std::move(held_back_); }

  /// Files the pieces held back so far as carved, corrupted, where the
  /// output drive still lets them be renamed: after a failed write, they
  /// are whole under temporary names.
  void file_held_back_as_carved();

 private:
  struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
  };

  bool may_reassemble(const Kind& kind);

  PieceWriter& writer_;
  const LogCallback log_;
  const bool reassemble_;
  const bool seekable_;
  const std::string source_name_;
  bool told_unseekable_ = false;
  CarvedMap map_;
  std::vector<HeldBackPiece> held_back_;
  // The last piece of each kind filed corrupted (by its place in KINDS).
  std::array<Span, KINDS.size()> failed_{};
};

}  // namespace salvik
