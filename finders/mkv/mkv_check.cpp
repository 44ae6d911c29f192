// The check of a carved Matroska or WebM file: the element tree, the CRC-32
// elements, and the places that Cues and SeekHead point at.
#include <algorithm>
#include <array>
#include <vector>

#include "finders/common/bytes.h"
#include "finders/common/crc32.h"
#include "finders/mkv/ebml.h"
#include "finders/mkv/mkv.h"
#include "finders/mkv/mkv_layout.h"

namespace salvik {
namespace mkv {
namespace {

using ebml::Element;
namespace id = ebml::id;

// The master elements below the top level whose children are read: Seek;
// TrackEntry, Video, Audio, TrackOperation, ContentEncodings,
// ContentEncoding, ContentCompression, ContentEncryption, Colour,
// MasteringMetadata, Projection; BlockGroup, BlockAdditions, BlockMore;
// CuePoint, CueTrackPositions, CueReference; Tag, Targets, SimpleTag;
// EditionEntry, ChapterAtom, ChapterTrack, ChapterDisplay; AttachedFile.
constexpr std::array<uint64_t, 26> MASTERS = {
    id::SEEK,
    id::TRACK_ENTRY,
    0xE0,
    0xE1,
    0xE2,
    0x6D80,
    0x6240,
    0x5034,
    0x5035,
    0x55B0,
    0x55D0,
    0x7670,
    id::BLOCK_GROUP,
    0x75A1,
    0xA6,
    id::CUE_POINT,
    id::CUE_TRACK_POSITIONS,
    0xDB,
    0x7373,
    0x63C0,
    0x67C8,
    0x45B9,
    0xB6,
    0x8F,
    0x80,
    0x61A7,
};
constexpr int MAX_DEPTH = 12;

// What the walk gathers, to be held together at the end.
struct Findings {
  uint64_t segment_at = 0;  // the Segment's data; offsets count from here
  bool info = false;
  bool tracks = false;
  std::vector<uint64_t> track_numbers;
  std::vector<uint64_t> block_tracks;     // each block's track number
  std::vector<uint64_t> cluster_offsets;  // sorted, as walked
  std::vector<uint64_t> cue_positions;
  struct Top {
    uint64_t id, offset;
  };
  std::vector<Top> tops;
  std::vector<Top> seeks;  // SeekID and SeekPosition
};

// The track number that opens a Block's or SimpleBlock's data, a
// variable-length integer; nullopt-like 0 when the block is too short.
uint64_t block_track(ByteView piece, const Element& e) {
  if (e.size < 4) return 0;
  const uint8_t b = piece[e.data_at];
  unsigned n = 1;
  for (uint8_t m = 0x80; m != 0 && (b & m) == 0; m >>= 1) ++n;
  if (n > 8 || e.size < n + 3) return 0;
  uint64_t v = b & (0xFFu >> n);
  for (unsigned i = 1; i < n; ++i) v = (v << 8) | piece[e.data_at + i];
  return v;
}

// Whether the children of the element whose data is [pos, end) fill it
// exactly, each master among them too, and a CRC-32 child (first) matches
// the rest; gathers what `f` needs from `parent`'s children.
bool children_fit(ByteView piece, uint64_t parent, uint64_t pos, uint64_t end,
                  int depth, Findings& f) {
  if (depth > MAX_DEPTH) return false;
  const uint64_t first = pos;
  Element seek_id{}, seek_pos{};
  bool timestamp = false;
  while (pos < end) {
    Element e;
    if (ebml::read_element(piece, pos, &e) != ebml::Read::ok ||
        e.unknown_size || e.data_at > end || e.size > end - e.data_at)
      return false;
    switch (e.id) {
      case id::CRC32: {
        if (pos != first || e.size != 4) return false;
        const uint64_t stated = piece[e.data_at] | piece[e.data_at + 1] << 8 |
                                piece[e.data_at + 2] << 16 |
                                uint64_t{piece[e.data_at + 3]} << 24;
        if (crc32_of(piece, e.end(), end - e.end()) != stated) return false;
        break;
      }
      case id::TRACK_NUMBER:
        if (parent == id::TRACK_ENTRY)
          f.track_numbers.push_back(ebml::read_uint(piece, e));
        break;
      case id::SIMPLE_BLOCK:
      case id::BLOCK:
        if (parent == id::CLUSTER || parent == id::BLOCK_GROUP)
          f.block_tracks.push_back(block_track(piece, e));
        break;
      case id::TIMESTAMP:
        timestamp = true;
        break;
      case id::CUE_CLUSTER_POSITION:
        if (parent == id::CUE_TRACK_POSITIONS)
          f.cue_positions.push_back(ebml::read_uint(piece, e));
        break;
      case id::SEEK_ID:
        seek_id = e;
        break;
      case id::SEEK_POSITION:
        seek_pos = e;
        break;
    }
    if (is_one_of(e.id, MASTERS) &&
        !children_fit(piece, e.id, e.data_at, e.end(), depth + 1, f))
      return false;
    pos = e.end();
  }
  if (parent == id::CLUSTER && !timestamp) return false;
  if (parent == id::SEEK) {
    if (seek_id.size == 0 || seek_id.size > 4 || seek_pos.size == 0)
      return false;
    f.seeks.push_back(
        {ebml::read_uint(piece, seek_id), ebml::read_uint(piece, seek_pos)});
  }
  return pos == end;
}

// Walks the Segment's top-level children over [pos, end).
bool segment_fits(ByteView piece, uint64_t pos, uint64_t end, Findings& f) {
  while (pos < end) {
    Element e;
    if (ebml::read_element(piece, pos, &e) != ebml::Read::ok) return false;
    uint64_t e_end = 0;
    if (e.unknown_size) {
      if (e.id != id::CLUSTER) return false;
      const FinderResult c = ebml::cluster_end(piece, e.data_at, end, true);
      if (c.outcome != FinderOutcome::located) return false;
      e_end = c.end_idx;
    } else {
      if (e.data_at > end || e.size > end - e.data_at) return false;
      e_end = e.end();
    }
    const uint64_t offset = pos - f.segment_at;
    f.tops.push_back({e.id, offset});
    if (e.id == id::CLUSTER) f.cluster_offsets.push_back(offset);
    f.info |= e.id == id::INFO;
    f.tracks |= e.id == id::TRACKS;
    // Void, CRC-32 and elements of no known kind hold bytes, not children.
    if (ebml::is_top_level(e.id) &&
        !children_fit(piece, e.id, e.data_at, e_end, 0, f))
      return false;
    pos = e_end;
  }
  return pos == end;
}

bool findings_agree(Findings& f) {
  if (!f.info || !f.tracks || f.track_numbers.empty()) return false;
  std::sort(f.track_numbers.begin(), f.track_numbers.end());
  for (uint64_t t : f.block_tracks)
    if (!std::binary_search(f.track_numbers.begin(), f.track_numbers.end(), t))
      return false;
  for (uint64_t c : f.cue_positions)
    if (!std::binary_search(f.cluster_offsets.begin(), f.cluster_offsets.end(),
                            c))
      return false;
  for (const Findings::Top& s : f.seeks)
    if (std::none_of(f.tops.begin(), f.tops.end(), [&](const auto& t) {
          return t.id == s.id && t.offset == s.offset;
        }))
      return false;
  return true;
}

}  // namespace
}  // namespace mkv

CarveStatus mkv_verdict(ByteView piece) {
  using namespace mkv;
  constexpr auto CORRUPTED = CarveStatus::corrupted;
  Start s;
  if (read_start(piece, 0, &s).outcome != FinderOutcome::located)
    return CORRUPTED;
  uint64_t end = piece.size();
  if (s.segment.unknown_size) {
    const FinderResult r =
        ebml::live_segment_end(piece, s.segment.data_at, piece.size(), true);
    if (r.outcome != FinderOutcome::located) return CORRUPTED;
    end = r.end_idx;
  } else if (s.segment.data_at > piece.size() ||
             s.segment.size != piece.size() - s.segment.data_at) {
    return CORRUPTED;
  }
  if (end != piece.size()) return CORRUPTED;
  Findings f;
  f.segment_at = s.segment.data_at;
  if (!segment_fits(piece, s.segment.data_at, end, f) || !findings_agree(f))
    return CORRUPTED;
  return CarveStatus::valid;
}

}  // namespace salvik
