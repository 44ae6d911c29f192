// Decoding the HEVC data of a HEIF image item with libde265, which tells
// coded data that breaks off or runs on wrongly: a cut tile followed by
// other bytes, a cluster of another file inside a tile. The chains of NAL
// units alone cannot tell them, as one tile is most often one long NAL.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik {

enum class HevcDecoding {
  clean,        // one picture, no error or warning
  damaged,      // an error or a warning, or no picture
  not_decoded,  // larger than decoding is worth here
};

/// Decodes the image whose parameter sets stand in the "hvcC" box body
/// [hvcc_body, hvcc_end) of `p` and whose coded data are the NAL units of
/// `extents` ([begin, end) ranges of `p`, each a chain of NAL units
/// prefixed by their lengths of `nal_length_size` bytes; the caller has
/// checked the chains).
HevcDecoding decode_hevc_item(
    ByteView p, uint64_t hvcc_body, uint64_t hvcc_end, unsigned nal_length_size,
    const std::vector<std::pair<uint64_t, uint64_t>>& extents);

}  // namespace salvik
