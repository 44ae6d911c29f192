// MP4: the samples a movie box's tables place in the file, and how the
// first bytes of one sample look for its track's codec. The reassembly asks
// these to tell whether a chunk's bytes lie where the tables say.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik::mp4 {

/// The codecs whose samples open with bytes that tell them from others.
enum class Codec { unknown, avc, hevc, aac, mp3, mpeg4_visual };

/// A run of a track's samples stored one after the other.
struct Chunk {
  uint64_t offset = 0;        // in the file, from its first byte
  uint64_t first_sample = 0;  // the index of its first sample in the track
  uint64_t samples = 0;
  uint64_t length = 0;  // the sum of its samples' sizes
};

struct Track {
  Codec codec = Codec::unknown;
  unsigned nal_length_size = 4;  // avc and hevc: the bytes of a NAL length
  uint64_t constant_size = 0;    // every sample's size when nonzero
  std::vector<uint32_t> sizes;   // each sample's otherwise
  std::vector<Chunk> chunks;

  uint64_t size_of(uint64_t sample) const {
    return constant_size != 0 ? constant_size : sizes[sample];
  }
};

/// The tracks of the movie box `moov` (the whole box, header included):
/// for each "trak", its codec (from the first sample entry of "stsd": the
/// NAL length size from "avcC" or "hvcC", the object type from "esds") and
/// its chunks, from "stco" or "co64", "stsc" and "stsz" or "stz2". nullopt
/// when the box tree or a table is malformed, a table runs past its box,
/// or the chunks do not hold exactly the samples the sizes count. Reads
/// only `moov`; the work is bounded by its tables' bytes.
std::optional<std::vector<Track>> read_tracks(ByteView moov);

/// Reads `n` bytes of the file at `offset` into `out`; false when the file
/// holds no such bytes.
using ReadAt = std::function<bool(uint64_t offset, size_t n, uint8_t* out)>;

/// How the sample of `size` bytes at `offset` looks for `track`'s codec:
/// a negative answer when its bytes cannot open such a sample, 0 when the
/// codec gives no test, else about how many bits of chance a byte string
/// has to pass by luck (higher is stronger):
///  - avc, hevc: its NAL units, each a length then a header with the
///    forbidden bit clear, end exactly at its end (24);
///  - mpeg4_visual: it opens with a start code, 00 00 01 (24);
///  - mp3: it opens with a frame sync, 11 set bits (11);
///  - aac: its first syntax element is one a frame opens with (a single
///    or pair channel element of tag 0, a fill or data stream element),
///    and its last byte holds the end element's set bits before the
///    alignment zeros (4).
/// Reads a few bytes at each NAL unit of the sample, or at its two ends.
int look_of_sample(const Track& track, uint64_t offset, uint64_t size,
                   const ReadAt& read);

}  // namespace salvik::mp4
