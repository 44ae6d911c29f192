// The chunk walk that PNG reassembly runs over a file laid out as pieces of
// the source: it checks each chunk's CRC-32 and inflates the image data as
// it goes, and stops at the first chunk that fails, noting what a search
// for the file's rest needs to know of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "finders/common/reassembly.h"

struct z_stream_s;

namespace salvik::png {

/// The longest chunk the format allows.
inline constexpr uint64_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;
/// Reads and CRC steps over the source go at most this far at a time.
inline constexpr uint64_t BLOCK = 64 * 1024;

/// The big-endian 32-bit number at `p`.
inline uint32_t be32_at(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | p[3];
}

/// A chunk type is four ASCII letters.
inline bool is_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// The IHDR's image: how many bytes its IDAT data inflate to, filter bytes
/// included. Reads the 13 data bytes of IHDR; nullopt when they describe
/// no image the format allows.
std::optional<uint64_t> raw_image_size(const uint8_t* ihdr_data);

/// The zlib stream of the IDAT chunks, fed in order; its output is only
/// counted. A copy goes on from where the original stands.
class ImageInflater {
 public:
  explicit ImageInflater(uint64_t expected_size = 0);
  ImageInflater(const ImageInflater& other);
  ImageInflater& operator=(const ImageInflater& other);
  ImageInflater(ImageInflater&&) = default;
  ImageInflater& operator=(ImageInflater&&) = default;
  ~ImageInflater();

  /// Inflates the `n` bytes at `p`; false at the first byte that cannot
  /// belong to the stream (zlib finds an error, the output grows past the
  /// expected size, or the stream has ended before it), with `used` the
  /// bytes taken before it stopped.
  bool feed(const uint8_t* p, uint64_t n, uint64_t& used);

  /// The stream ended, its Adler-32 right, with exactly the expected
  /// output.
  bool complete() const;

 private:
  struct Deleter {
    void operator()(z_stream_s* z) const;
  };
  std::unique_ptr<z_stream_s, Deleter> z_;
  uint64_t expected_ = 0;
  bool ended_ = false;
};

/// What the walk saw of the first chunk that failed, at file offset `at`.
struct BrokenChunk {
  uint64_t at = 0;
  /// Its length and type as read (fewer bytes where the source ended).
  uint8_t head[8] = {};
  uint64_t head_have = 0;
  /// The length and type could be a chunk's, within the kind's size.
  bool head_ok = false;
  uint64_t length = 0;
  /// When its data was read whole: its CRC over type and data, and its
  /// CRC field as read.
  bool data_read = false;
  uint32_t data_crc = 0;
  uint8_t stored[4] = {};
  uint64_t stored_have = 0;
  /// One past the last byte that may belong to it: its CRC field's end,
  /// the end of its length and type when they are no chunk's, or the end
  /// of what the source holds.
  uint64_t extent_end = 0;
  bool runs_past_source = false;
  /// Where its image data stopped inflating, if it did.
  std::optional<uint64_t> bad_data_at;
  /// For each cluster start x in [at + 8, at + 8 + length]: the CRC of the
  /// bytes [at + 4, x).
  std::vector<std::pair<uint64_t, uint32_t>> crc_at;

  uint64_t crc_end() const { return at + 8 + length; }
};

enum class WalkEnd {
  whole,       // IHDR to IEND, every CRC right, the image data complete
  broken,      // a chunk failed: see broken()
  damaged,     // the chunks are right but the file is not a whole PNG
  unreadable,  // the source refused a read
};

/// Walks a PNG that begins at `start` in the source. Positions are file
/// offsets; the file's bytes are its pieces' bytes, the last piece running
/// on to the source's end.
class ChainWalk {
 public:
  ChainWalk(FragmentSource& source, uint64_t start);

  /// Walks on from the next chunk. After `broken`, the walk stands before
  /// the failed chunk again, with the image data as it was there, so that a
  /// join() and another walk() go on over the joined bytes.
  WalkEnd walk();

  const BrokenChunk& broken() const { return broken_; }

  /// Ends the last piece at file offset `b` and goes on at the source's
  /// cluster `c`.
  void join(uint64_t b, uint64_t c);

  /// The source offset of file offset `x`, which lies in the last piece.
  uint64_t to_source(uint64_t x) const {
    return pieces_.back().offset + (x - last_start_);
  }
  uint64_t last_piece_start() const { return last_start_; }
  size_t piece_count() const { return pieces_.size(); }

  /// The file's fragments, once walk() answered whole.
  std::vector<Fragment> fragments() const;

 private:
  // Appends the file's bytes [x, x + n), fewer where the source ends.
  bool read(uint64_t x, uint64_t n, std::vector<uint8_t>& out);
  // The next source cluster start after file offset x, or the last
  // piece's start, as a file offset; UINT64_MAX when none lies ahead.
  uint64_t next_step(uint64_t x) const;
  bool is_cluster_start(uint64_t x) const;
  WalkEnd fail(BrokenChunk chunk);

  FragmentSource* source_;
  std::vector<Fragment> pieces_;  // the last one's length is not used
  uint64_t last_start_ = 0;       // the last piece's file offset
  uint64_t pos_ = 8;              // the next chunk's length field
  uint64_t end_ = 0;              // the file's length, once whole
  bool seen_image_data_ = false;
  std::optional<ImageInflater> image_;
  BrokenChunk broken_;
  std::vector<uint8_t> buf_;  // scratch
};

}  // namespace salvik::png
