// EBML, the element coding of Matroska and WebM: each element is a
// variable-length ID (1 to 4 bytes, the marker bit kept), a variable-length
// size (1 to 8 bytes; all value bits set means "unknown") and its data.
// Also the walk of a Segment whose size is unknown, which a live recording
// leaves behind.
#pragma once

#include <cstdint>

#include "finders/common/finder_result.h"

namespace salvik::ebml {

namespace id {
constexpr uint64_t EBML = 0x1A45DFA3;
constexpr uint64_t DOC_TYPE = 0x4282;
constexpr uint64_t SEGMENT = 0x18538067;
constexpr uint64_t SEEK_HEAD = 0x114D9B74;
constexpr uint64_t SEEK = 0x4DBB;
constexpr uint64_t SEEK_ID = 0x53AB;
constexpr uint64_t SEEK_POSITION = 0x53AC;
constexpr uint64_t INFO = 0x1549A966;
constexpr uint64_t TRACKS = 0x1654AE6B;
constexpr uint64_t TRACK_ENTRY = 0xAE;
constexpr uint64_t TRACK_NUMBER = 0xD7;
constexpr uint64_t CLUSTER = 0x1F43B675;
constexpr uint64_t TIMESTAMP = 0xE7;
constexpr uint64_t SIMPLE_BLOCK = 0xA3;
constexpr uint64_t BLOCK_GROUP = 0xA0;
constexpr uint64_t BLOCK = 0xA1;
constexpr uint64_t CUES = 0x1C53BB6B;
constexpr uint64_t CUE_POINT = 0xBB;
constexpr uint64_t CUE_TRACK_POSITIONS = 0xB7;
constexpr uint64_t CUE_CLUSTER_POSITION = 0xF1;
constexpr uint64_t TAGS = 0x1254C367;
constexpr uint64_t CHAPTERS = 0x1043A770;
constexpr uint64_t ATTACHMENTS = 0x1941A469;
constexpr uint64_t VOID = 0xEC;
constexpr uint64_t CRC32 = 0xBF;
}  // namespace id

struct Element {
  uint64_t id = 0;
  uint64_t at = 0;       // the ID's first byte
  uint64_t data_at = 0;  // past the size
  uint64_t size = 0;     // meaningless when unknown_size
  bool unknown_size = false;
  uint64_t end() const { return data_at + size; }
};

enum class Read { ok, short_buffer, invalid };

/// Reads the element header at `pos`: short_buffer when its ID and size are
/// not all in `buf`, invalid when a length marker is missing (a zero first
/// byte, an ID longer than 4 bytes). The data need not be in `buf`.
Read read_element(ByteView buf, uint64_t pos, Element* out);

/// The value of the unsigned integer element `e` (0 to 8 bytes of data),
/// which the caller has checked lies inside `buf`; nullopt-like 2^64-1
/// when its size is over 8.
uint64_t read_uint(ByteView buf, const Element& e);

/// Whether `id` may stand at a Segment's top level.
bool is_top_level(uint64_t id);

/// Whether `id` may stand in a Cluster.
bool is_cluster_child(uint64_t id);

/// Where the children of a Cluster of unknown size, from `pos`, stop: at
/// the first element that may not stand in a Cluster (a next Cluster
/// included). need_more while a header or a child's data is not all in
/// `buf` (unless `final`: then the end of `buf` ends the walk, and a child
/// that runs past it is not_a_file); not_a_file past `limit`, for a child of
/// unknown size, or when no child is there.
FinderResult cluster_end(ByteView buf, uint64_t pos, uint64_t limit,
                         bool final);

/// Where the top-level children of a Segment of unknown size, from `pos`,
/// stop: at the first element that is none of them (SeekHead, Info, Tracks,
/// Cluster, Cues, Tags, Chapters, Attachments; Void and CRC-32 only before
/// the first Cluster, lest one chance byte of what follows a recording
/// extend it). A Cluster of unknown size is walked by cluster_end. The same
/// need_more, final and limit rules as cluster_end; not_a_file when no
/// child is there.
FinderResult live_segment_end(ByteView buf, uint64_t pos, uint64_t limit,
                              bool final);

}  // namespace salvik::ebml
