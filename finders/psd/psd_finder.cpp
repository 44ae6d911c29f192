// Where a Photoshop image ends: the header, the chain of section lengths,
// and the merged image data's size by its compression.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/psd/psd.h"
#include "finders/psd/psd_layout.h"

namespace salvik {
namespace psd {
namespace {

constexpr uint64_t MAX_CHANNELS = 56;
constexpr uint64_t PSD_MAX_SIDE = 30000;
constexpr uint64_t PSB_MAX_SIDE = 300000;
constexpr std::array<uint64_t, 4> DEPTHS = {1, 8, 16, 32};
// Bitmap, grayscale, indexed, RGB, CMYK, multichannel, duotone, Lab: the
// modes a file may be saved in (5 and 6 name no mode).
constexpr std::array<uint64_t, 8> MODES = {0, 1, 2, 3, 4, 7, 8, 9};
constexpr uint64_t INDEXED = 2;
constexpr uint64_t DUOTONE = 8;
constexpr uint64_t PALETTE_SIZE = 768;

// Both need_more(0) and the located(0, ...) results below carry a start of 0; find_psd_end passes
// its own idx to for_file_at on the way out.
FinderResult need_more() { return FinderResult::need_more(0); }

}  // namespace

// Writes *out only when it returns located, so after any other outcome the caller still holds its
// own Layout. The four signature bytes at idx are not tested here.
FinderResult read_layout(ByteView buf, uint64_t idx, uint64_t most,
                         Layout* out) {
  const auto no = FinderResult::not_a_file;
  // The 4 bytes past the header are the color mode data's length. This one test covers every
  // fixed-offset read up to that length, which is why those results are dereferenced unchecked.
  if (!has_bytes(buf, idx, HEADER_SIZE + 4)) return need_more();
  Layout l;
  const uint64_t version = *be16(buf, idx + 4);
  if (version != 1 && version != 2) return no();
  l.psb = version == 2;
  for (uint64_t i = 6; i < 12; ++i)
    if (buf[idx + i] != 0) return no();
  l.channels = *be16(buf, idx + 12);
  l.height = *be32(buf, idx + 14);
  l.width = *be32(buf, idx + 18);
  l.depth = *be16(buf, idx + 22);
  l.mode = *be16(buf, idx + 24);
  const uint64_t side = l.psb ? PSB_MAX_SIDE : PSD_MAX_SIDE;
  if (l.channels == 0 || l.channels > MAX_CHANNELS || l.height == 0 ||
      l.height > side || l.width == 0 || l.width > side ||
      !is_one_of(l.depth, DEPTHS) || !is_one_of(l.mode, MODES))
    return no();
  // Only indexed and duotone images have color mode data; an indexed
  // image's is its 256-entry palette.
  const uint64_t color_size = *be32(buf, idx + HEADER_SIZE);
  // Indexed needs exactly 768 bytes, duotone may state any size, and every other mode must state
  // 0.
  if (l.mode == INDEXED ? color_size != PALETTE_SIZE
                        : l.mode != DUOTONE && color_size != 0)
    return no();
  uint64_t pos = idx + HEADER_SIZE + 4 + color_size;
  const uint64_t limit = idx + most;  // idx < buffer size, so no wrap
  // Captures pos by reference, so each call reads the length at wherever pos then stands; pos has
  // to be moved past one section before the next length is read.
  const auto length_at = [&](unsigned width, uint64_t* at, uint64_t* size) {
    const auto v = read_be(buf, pos, width);
    if (!v) return false;
    *at = pos + width;
    *size = *v;
    return true;
  };
  if (!length_at(4, &l.resources_at, &l.resources_size)) return need_more();
  // Bounding each size by most before adding it keeps the sums from wrapping.
  if (l.resources_size > most) return no();
  if (l.resources_size > 0) {
    if (!has_bytes(buf, l.resources_at, 4)) return need_more();
    if (!is_resource_signature(buf, l.resources_at)) return no();
  }
  pos = l.resources_at + l.resources_size;
  if (!length_at(l.psb ? 8 : 4, &l.layers_at, &l.layers_size))
    return need_more();
  // A PSB states this size in 8 bytes: a value near 2^64 would wrap image_at round to a small
  // offset that passes the limit test below.
  if (l.layers_size > most) return no();
  l.image_at = l.layers_at + l.layers_size;
  // Only the limit is tested, not the buffer, so image_at may lie beyond the bytes at hand when
  // this returns located.
  if (l.image_at + 2 > limit) return no();
  *out = l;
  return FinderResult::located(idx, l.image_at);
}

bool is_resource_signature(ByteView buf, uint64_t pos) {
  // Photoshop writes "8BIM"; ImageReady "MeSa"; "AgHg", "PHUT" and "DCSR"
  // come from other Adobe programs.
  for (std::string_view sig :
       {"8BIM"sv, "MeSa"sv, "AgHg"sv, "PHUT"sv, "DCSR"sv})
    if (holds_at(buf, pos, sig)) return true;
  return false;
}

// For example, FE 41 01 42 43 gives 257 - 254 = 3 copies of 41, then 1 + 1 = 2 literals: 5 bytes,
// which fits only a row_bytes of 5.
bool packbits_row_fits(ByteView row, uint64_t row_bytes) {
  uint64_t out = 0;
  uint64_t i = 0;
  while (i < row.size()) {
    const uint8_t n = row[i++];
    if (n < 128) {  // n + 1 literal bytes
      if (row.size() - i < n + 1u) return false;
      i += n + 1u;
      out += n + 1u;
    } else if (n > 128) {  // the next byte 257 - n times
      if (i == row.size()) return false;
      ++i;
      out += 257u - n;
    }  // 128: no operation
    if (out > row_bytes) return false;
  }
  return out == row_bytes;
}

FinderResult zip_end(ByteView buf, uint64_t pos, uint64_t expected,
                     uint64_t limit) {
  const auto no = FinderResult::not_a_file;
  // Input stops at the nearer of limit and buffer end. Running out at the limit is final, while
  // running out at the buffer's end asks for more.
  const uint64_t stop = limit < buf.size() ? limit : buf.size();
  if (pos >= stop) return pos >= limit ? no() : need_more();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return no();
  std::array<uint8_t, 16384> window;
  uint64_t inflated = 0;
  uint64_t at = pos;
  FinderResult result = need_more();
  // The data may be one stream or one per channel: inflate them one after
  // the other until they hold the image's bytes.
  for (;;) {
    // zlib counts its input in a 32-bit field, so a pass offers at most 1 GiB and the loop brings
    // the rest.
    const uint64_t chunk = std::min<uint64_t>(stop - at, 1u << 30);
    z.next_in = const_cast<Bytef*>(buf.data() + at);
    z.avail_in = static_cast<uInt>(chunk);
    // Each pass overwrites the same window, since only the number of inflated bytes matters.
    z.next_out = window.data();
    z.avail_out = window.size();
    const int rc = inflate(&z, Z_NO_FLUSH);
    inflated += window.size() - z.avail_out;
    at += chunk - z.avail_in;
    if (inflated > expected) {
      result = no();
      break;
    }
    if (rc == Z_STREAM_END) {
      // Tested only at a stream's end, so when the last pixel byte is out the loop still runs on
      // through the Adler-32 trailer, and the end found lies behind it.
      if (inflated == expected) {
        result = FinderResult::located(0, at);
        break;
      }
      if (at == stop) {
        result = at >= limit ? no() : need_more();
        break;
      }
      // Readies the same z_stream for another zlib header; at already stands just past the
      // finished stream.
      inflateReset(&z);
      continue;
    }
    if (rc == Z_OK) continue;
    // No progress and no input left means at has reached stop in the middle of a stream.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      result = at >= limit ? no() : need_more();
      break;
    }
    result = no();  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
    break;
  }
  inflateEnd(&z);
  return result;
}

FinderResult channel_data_end(ByteView buf, uint64_t pos, uint64_t compression,
                              uint64_t streams, uint64_t rows,
                              uint64_t row_bytes, unsigned count_width,
                              uint64_t limit) {
  const auto no = FinderResult::not_a_file;
  uint64_t end = 0;
  switch (compression) {
    case RAW:
      // Three channels of 100 rows at 10 bytes a row end 3000 bytes past pos.
      end = pos + streams * rows * row_bytes;
      break;
    case RLE: {
      // The counts of all rows of all channels come first, then the packed rows: 3 channels of 100
      // rows with 2-byte counts make a 600-byte table.
      const uint64_t table = streams * rows * count_width;
      // The subtraction needs pos <= limit, which read_layout's last test ensures for the merged
      // image.
      if (table > limit - pos) return no();
      if (!has_bytes(buf, pos, table)) return need_more();
      end = pos + table;
      for (uint64_t i = 0; i < streams * rows; ++i)
        end += *read_be(buf, pos + i * count_width, count_width);
      break;
    }
    case ZIP:
    case ZIP_PREDICTED:
      return zip_end(buf, pos, streams * rows * row_bytes, limit);
    default:
      return no();
  }
  // The limit goes first: an end beyond it is refused at once instead of asking for bytes that
  // could not help.
  if (end > limit) return no();
  if (end > buf.size()) return need_more();
  return FinderResult::located(0, end);
}

}  // namespace psd

FinderResult find_psd_end(ByteView buf, uint64_t idx) {
  using namespace psd;
  Layout l;
  const uint64_t most = PSD_KIND.row.entry.max_size;
  FinderResult r = read_layout(buf, idx, most, &l);
  if (r.outcome == FinderOutcome::located) {
    // read_layout can locate image_at before its bytes have arrived, so the 2-byte compression
    // field needs its own test.
    if (!has_bytes(buf, l.image_at, 2)) return FinderResult::need_more(idx);
    const uint64_t compression = *be16(buf, l.image_at);
    r = channel_data_end(buf, l.image_at + 2, compression, l.channels, l.height,
                         l.row_bytes(l.width), l.count_width(), idx + most);
  }
  return r.for_file_at(idx, l.psb ? "psb"sv : "psd"sv);
}

}  // namespace salvik
