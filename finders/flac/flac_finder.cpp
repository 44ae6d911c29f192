// Where a FLAC stream ends: its metadata blocks, then frame after frame,
// each ended by the next frame's header and proved by its CRC-16.
#include "finders/common/bounded_reader.h"
#include "finders/flac/flac.h"

namespace salvik {
namespace {

constexpr uint64_t FLAC_MAX_SIZE = FLAC_KIND.row.entry.max_size;
constexpr uint64_t STREAMINFO = 0;
constexpr uint64_t INVALID_BLOCK = 127;

FlacWalk need_more() {
  FlacWalk w;
  w.outcome = FinderOutcome::need_more;
  return w;
}

// The longest the frame of `h` may be: STREAMINFO's maximum when stated,
// else the frame stored verbatim (every sample at its full size, one more
// bit for a side channel, subframe headers and wasted-bit counts).
uint64_t frame_bound(const FlacFrameHeader& h, const FlacStreamInfo& info) {
  if (info.max_frame != 0) return info.max_frame;
  return h.length + 2 +
         h.channels * ((h.block_size * (h.bits + 1) + 7) / 8 + 8);
}

// The number the header behind `h` carries.
uint64_t next_number(const FlacFrameHeader& h) {
  return h.variable ? h.number + h.block_size : h.number + 1;
}

// Where the frame at `pos` (header `h`) ends, by the next frame's header:
// its position, or buf.size() when none lies within the frame's bound (or
// the buffer ends first: `*short_read`).
uint64_t next_frame_at(ByteView buf, uint64_t pos, const FlacFrameHeader& h,
                       const FlacStreamInfo& info, bool* short_read) {
  const uint64_t bound = frame_bound(h, info);
  uint16_t crc = flac_crc16(buf.subspan(pos, h.length));
  const uint64_t first = pos + h.length;
  // A frame ends at a sync code behind its header; the header of the next
  // starts there, so up to `bound` bytes from `pos` its first byte may lie.
  for (uint64_t q = first; q - pos <= bound; ++q) {
    if (q + 2 > buf.size()) {
      *short_read = true;
      return buf.size();
    }
    if (buf[q] == 0xFF && q - first >= 1 && crc == 0) {
      const FlacFrameHeader next = parse_flac_frame_header(buf, q, info);
      if (next.kind == FlacFrameHeader::need_more) {
        *short_read = true;
        return buf.size();
      }
      if (next.kind == FlacFrameHeader::frame && next.variable == h.variable &&
          next.number == next_number(h))
        return q;
    }
    crc = flac_crc16(buf.subspan(q, 1), crc);
  }
  *short_read = false;
  return buf.size();
}

}  // namespace

FlacWalk walk_flac(ByteView buf, uint64_t idx, bool final) {
  FlacWalk w;
  if (!has_bytes(buf, idx, 8 + 34)) return need_more();
  if ((buf[idx + 4] & 0x7F) != STREAMINFO || *read_be(buf, idx + 5, 3) != 34)
    return w;
  const auto info = parse_flac_streaminfo(buf, idx + 8);
  if (!info) return w;
  w.info = *info;
  bool last = buf[idx + 4] & 0x80;
  uint64_t pos = idx + 8 + 34;
  while (!last) {
    if (!has_bytes(buf, pos, 4)) return need_more();
    if ((buf[pos] & 0x7F) == INVALID_BLOCK) return w;
    last = buf[pos] & 0x80;
    pos += 4 + *read_be(buf, pos + 1, 3);
    if (pos - idx > FLAC_MAX_SIZE) return w;
  }

  FlacFrameHeader h = parse_flac_frame_header(buf, pos, w.info);
  if (h.kind == FlacFrameHeader::need_more) return need_more();
  if (h.kind == FlacFrameHeader::no_frame || h.number != 0) return w;
  const uint64_t total = w.info.total_samples;
  w.outcome = FinderOutcome::located;
  for (;;) {
    // Past the bound the scan would drop the piece anyway.
    if (pos - idx > FLAC_MAX_SIZE) return FlacWalk{};
    const uint64_t samples = w.samples + h.block_size;
    if (total != 0 && samples > total) break;  // not this stream's frame
    bool short_read = false;
    uint64_t end = buf.size();
    if (total == 0 || samples < total)
      end = next_frame_at(buf, pos, h, w.info, &short_read);
    if (short_read && !final) return need_more();
    if (end == buf.size()) {
      // The last frame, or the last before a break: no header marks its
      // end, its subframes do.
      const auto length =
          flac_frame_length(buf, pos, h, frame_bound(h, w.info), &short_read);
      if (short_read && !final) return need_more();
      if (length) {
        w.samples = samples;
        pos += *length;
      }
      break;
    }
    w.samples = samples;
    pos = end;
    h = parse_flac_frame_header(buf, pos, w.info);
  }
  w.end = pos;
  w.complete = total != 0 && w.samples == total;
  return w;
}

FinderResult find_flac_end(ByteView buf, uint64_t idx) {
  const FlacWalk w = walk_flac(buf, idx, false);
  switch (w.outcome) {
    case FinderOutcome::need_more:
      return FinderResult::need_more(idx);
    case FinderOutcome::located:
      return FinderResult::located(idx, w.end);
    case FinderOutcome::not_a_file:
      break;
  }
  return FinderResult::not_a_file();
}

}  // namespace salvik
