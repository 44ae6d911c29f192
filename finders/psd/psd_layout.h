// The layout of a Photoshop image that its finder and its check share: the
// header's fields, the sections' places, and the decoding tests of channel
// data (raw, RLE, ZIP).
#pragma once

#include <cstdint>

#include "finders/common/finder_result.h"

namespace salvik::psd {

constexpr uint64_t HEADER_SIZE = 26;

enum Compression : uint64_t { RAW = 0, RLE = 1, ZIP = 2, ZIP_PREDICTED = 3 };

struct Layout {
  bool psb = false;  // version 2: 8-byte layer section length, 4-byte counts
  uint64_t channels = 0;
  uint64_t height = 0;
  uint64_t width = 0;
  uint64_t depth = 0;
  uint64_t mode = 0;
  uint64_t resources_at = 0;  // the image resources' blocks, past the length
  uint64_t resources_size = 0;
  uint64_t layers_at = 0;  // the layer and mask section, past its length
  uint64_t layers_size = 0;
  uint64_t image_at = 0;  // the merged image's compression field

  /// Bytes of one row of one channel.
  uint64_t row_bytes(uint64_t columns) const {
    return (columns * depth + 7) / 8;
  }
  /// Bytes of one RLE row count.
  unsigned count_width() const { return psb ? 4 : 2; }
};

/// Reads the header at `idx` and the lengths of the three sections behind
/// it. need_more while they are not in `buf`; not_a_file when a field is
/// out of its range (see find_psd_end) or the sections' chain runs past
/// `idx` + `most`; located (end_idx = `image_at`) otherwise.
FinderResult read_layout(ByteView buf, uint64_t idx, uint64_t most,
                         Layout* out);

/// Whether the 4 bytes at `pos` are an image resource block's signature.
bool is_resource_signature(ByteView buf, uint64_t pos);

/// Whether the RLE row `row` decodes by PackBits to exactly `row_bytes`
/// bytes, using all of its bytes.
bool packbits_row_fits(ByteView row, uint64_t row_bytes);

/// Where the zlib streams from `pos` end once they have inflated to
/// `expected` bytes: need_more when `buf` ends first, not_a_file when the
/// bytes are no zlib data (or fail its Adler-32) or inflate to more, or the
/// end lies past `limit`.
FinderResult zip_end(ByteView buf, uint64_t pos, uint64_t expected,
                     uint64_t limit);

/// Where channel data of `rows` rows of `row_bytes` bytes, compressed by
/// `compression`, that begins at `pos` ends: the RLE table's counts summed
/// (need_more while it is not in `buf`), the rows for raw data, the zlib
/// streams' end for ZIP. not_a_file for an unknown compression or an end
/// past `limit`. `streams` is the number of channels the data holds one
/// after the other (all of them for the merged image).
FinderResult channel_data_end(ByteView buf, uint64_t pos, uint64_t compression,
                              uint64_t streams, uint64_t rows,
                              uint64_t row_bytes, unsigned count_width,
                              uint64_t limit);

}  // namespace salvik::psd
