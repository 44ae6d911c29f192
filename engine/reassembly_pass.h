// The pass after the main one that puts fragmented files back together.
//
// The main pass holds back every piece it judged corrupted whose kind can
// be reassembled, noting only where it lies. Once the whole source has been
// read, the carved map tells which clusters files carved whole hold and
// where files begin, and so the clusters the source is laid out in; each
// held-back piece that starts on a cluster is then read again by offset, and
// its kind's reassembly looks for its rest among the free clusters. A source
// whose whole files show no cluster layout (files written back to back into
// an image, or too few whole ones) gets no reassembly: a guessed layout
// would put the breaks in the wrong places. A file put back together and
// found valid is filed as valid, with one more log line naming its
// fragments, and its clusters are given to no other file. The others are
// written corrupted: cut at their break when one was found, else as carved.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/carved_map.h"
#include "engine/piece_writer.h"
#include "engine/raw_device.h"
#include "engine/run_events.h"
#include "engine/stop_event.h"
#include "finders/common/kind.h"

namespace salvik {

/// A piece the main pass judged corrupted and held under a temporary name.
struct HeldBackPiece {
  const Kind* kind = nullptr;
  std::string_view ext;
  uint64_t offset = 0;  // in the source
  uint64_t length = 0;
  HeldPiece file;
};

/// The log line that follows a reassembled file's own: "  fragments: "
/// then each fragment as offset+length, comma-separated.
std::string fragments_line(const std::vector<Fragment>& fragments);

/// Files every held-back piece through `writer`, reading the seekable
/// `device` (of `source_size` bytes) again for the fragments of the files
/// put back together. After a stop, or once the device has gone away, no
/// more files are put together: the pieces left are filed as carved. A
/// file whose fragments cannot be read whole is not filed as valid. Throws
/// WriteError as the writer does, once the pieces left have been filed as
/// carved where a rename still can. With `workers`, the rest of that many
/// pieces is looked for ahead on threads of their own; the files, their
/// order and the log are those of a pass without. Filing, `log` and `map`
/// stay on the calling thread; the threads ahead read `device` one read at
/// a time, under a lock, and call only `writer.judge()`, and are joined
/// before it returns or throws.
void write_held_back(std::vector<HeldBackPiece> pieces, CarvedMap& map,
                     RawDevice& device, uint64_t source_size,
                     const StopEvent& stop, PieceWriter& writer,
                     const LogCallback& log, unsigned workers = 0);

}  // namespace salvik
