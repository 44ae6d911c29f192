// The check of a carved Photoshop image: its sections' chain, its image
// resources, its layer records, and every channel's data decoded to its
// rows' length.
//
// Hand-written: no Debian library reads Photoshop files short of
// ImageMagick's whole codec stack, which repairs short files and reads
// past damaged channels rather than telling the piece is cut.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/psd/psd.h"
#include "finders/psd/psd_layout.h"

namespace salvik {
namespace psd {
namespace {

// Layer rectangles are 32-bit signed; no document has sides beyond PSB's.
constexpr int64_t MAX_SIDE = 300000;

// Image resource blocks: signature, 2-byte id, a Pascal name padded to an
// even length, a 4-byte data size and the data padded to an even length;
// they fill their section exactly.
bool resources_fill(ByteView piece, const Layout& l) {
  uint64_t pos = l.resources_at;
  const uint64_t end = l.resources_at + l.resources_size;
  while (pos < end) {
    if (!has_bytes(piece, pos, 7) || !is_resource_signature(piece, pos))
      return false;
    const uint64_t name = piece[pos + 6];
    pos += 6 + ((1 + name + 1) & ~uint64_t{1});
    const auto size = be32(piece, pos);
    if (!size) return false;
    pos += 4 + ((*size + 1) & ~uint64_t{1});
  }
  return pos == end;
}

// Whether every row of channel data that begins at `pos` and holds
// `streams` x `rows` rows decodes to `row_bytes` bytes, the data ending at
// `end`.
bool channel_data_fits(ByteView piece, uint64_t pos, uint64_t end,
                       uint64_t compression, uint64_t streams, uint64_t rows,
                       uint64_t row_bytes, unsigned count_width) {
  if ((compression == ZIP || compression == ZIP_PREDICTED) && pos == end)
    return streams * rows * row_bytes == 0;  // an empty ZIP channel
  const FinderResult r = channel_data_end(piece, pos, compression, streams,
                                          rows, row_bytes, count_width, end);
  if (r.outcome != FinderOutcome::located || r.end_idx != end) return false;
  if (compression != RLE) return true;  // raw fits; ZIP inflated whole
  uint64_t row_at = pos + streams * rows * count_width;
  for (uint64_t i = 0; i < streams * rows; ++i) {
    const uint64_t n = *read_be(piece, pos + i * count_width, count_width);
    if (!packbits_row_fits(piece.subspan(row_at, n), row_bytes)) return false;
    row_at += n;
  }
  return true;
}

struct Channel {
  int64_t id = 0;
  uint64_t length = 0;  // with its 2-byte compression field
  uint64_t rows = 0;
  uint64_t columns = 0;
};

// The layer info at the start of the layer and mask section: a count, the
// layer records, then each layer's channels' data. It must lie inside the
// section; its length is the bytes it holds rounded up to an even (some
// writers: a multiple of 4) count.
bool layers_fit(ByteView piece, const Layout& l) {
  if (l.layers_size == 0) return true;
  const unsigned width = l.psb ? 8 : 4;
  const uint64_t section_end = l.layers_at + l.layers_size;
  const auto info_size = read_be(piece, l.layers_at, width);
  if (!info_size || *info_size > l.layers_size - width) return false;
  if (*info_size == 0) return true;
  const uint64_t info_at = l.layers_at + width;
  const auto count = be16(piece, info_at);
  if (!count) return false;
  // A negative count says the first alpha channel holds the merged
  // image's transparency.
  const uint64_t layers = std::abs(static_cast<int16_t>(*count));
  uint64_t pos = info_at + 2;
  std::vector<Channel> channels;
  for (uint64_t i = 0; i < layers; ++i) {
    if (!has_bytes(piece, pos, 18)) return false;
    const auto side = [&](uint64_t at) {
      return static_cast<int64_t>(static_cast<int32_t>(*be32(piece, at)));
    };
    const int64_t rows = side(pos + 8) - side(pos);
    const int64_t columns = side(pos + 12) - side(pos + 4);
    if (rows < 0 || columns < 0 || rows > MAX_SIDE || columns > MAX_SIDE)
      return false;
    const uint64_t n = *be16(piece, pos + 16);
    pos += 18;
    for (uint64_t c = 0; c < n; ++c) {
      const auto id = be16(piece, pos);
      const auto length = read_be(piece, pos + 2, width);
      if (!id || !length || *length < 2 || *length > piece.size()) return false;
      channels.push_back({static_cast<int16_t>(*id), *length,
                          static_cast<uint64_t>(rows),
                          static_cast<uint64_t>(columns)});
      pos += 2 + width;
    }
    if (!holds_at(piece, pos, "8BIM")) return false;
    const auto extra = be32(piece, pos + 12);
    if (!extra) return false;
    pos += 16 + *extra;
  }
  for (const Channel& c : channels) {
    if (pos > section_end || c.length > section_end - pos) return false;
    const uint64_t end = pos + c.length;
    // Masks (ids -2, -3) take their rectangle from the mask data; their
    // bytes are only held to lie in the section.
    if (c.id >= -1 &&
        !channel_data_fits(piece, pos + 2, end, *be16(piece, pos), 1, c.rows,
                           l.row_bytes(c.columns), l.count_width()))
      return false;
    pos = end;
  }
  const uint64_t held = pos - info_at;
  return pos <= section_end && held <= *info_size && *info_size - held <= 3;
}

}  // namespace
}  // namespace psd

CarveStatus psd_verdict(ByteView piece) {
  using namespace psd;
  constexpr auto CORRUPTED = CarveStatus::corrupted;
  Layout l;
  if (!starts_with(piece, PSD_KIND.row.entry.header) ||
      read_layout(piece, 0, piece.size(), &l).outcome != FinderOutcome::located)
    return CORRUPTED;
  if (!resources_fill(piece, l) || !layers_fit(piece, l)) return CORRUPTED;
  const uint64_t compression = *be16(piece, l.image_at);
  if (!channel_data_fits(piece, l.image_at + 2, piece.size(), compression,
                         l.channels, l.height, l.row_bytes(l.width),
                         l.count_width()))
    return CORRUPTED;
  return CarveStatus::valid;
}

}  // namespace salvik
