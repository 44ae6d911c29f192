// What the Matroska finder and check share: the start of a file.
#pragma once

#include "finders/common/finder_result.h"
#include "finders/mkv/ebml.h"

namespace salvik::mkv {

struct Start {
  bool webm = false;
  ebml::Element segment;  // its header read; its data need not be there
};

/// Reads the EBML header at `idx` and the Segment's header behind it (see
/// find_mkv_end for what each answer means); located with end_idx at the
/// Segment's data.
FinderResult read_start(ByteView buf, uint64_t idx, Start* out);

}  // namespace salvik::mkv
