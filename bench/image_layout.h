// Where a benchmark image puts each of its files: a plan made from the input
// sizes and a seed alone, so the same inputs and seed give the same image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace salvik::bench {

inline constexpr uint64_t MIB = 1048576;
/// Granularity of a fragmented copy's pieces and of the gaps between them.
inline constexpr uint64_t SECTOR = 512;

/// How one placement holds its input. Only a whole copy can come out of a
/// carver byte for byte; the others are there as realistic noise.
enum class CopyKind {
  whole,       // the file, contiguous
  truncated,   // the file's first bytes only, as left by an overwrite
  fragmented,  // the whole file in sector-sized runs with filler between
};

/// A run of input bytes [source_offset, source_offset + length) that lies at
/// image position `offset`.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t source_offset = 0;

  uint64_t end() const { return offset + length; }
};

struct Placement {
  size_t input = 0;  // index into the input list
  CopyKind copy = CopyKind::whole;
  std::vector<Extent> extents;  // in image order, source bytes in order

  /// Image position of the first byte.
  uint64_t offset() const { return extents.front().offset; }
  /// Image position one past the last byte.
  uint64_t end() const { return extents.back().end(); }
  /// Input bytes placed: the file's length, or the prefix a truncated copy
  /// keeps.
  uint64_t length() const;
};

struct LayoutOptions {
  uint64_t seed = 1;
  /// Size of the image; 0 makes it just long enough for the files and gaps.
  uint64_t image_size = 0;
  size_t truncated_copies = 0;
  size_t fragmented_copies = 0;
  /// Bounds of the filler gap before each file when no size is given. With a
  /// size, the free space is spread over the gaps instead.
  uint64_t min_gap = 1;
  uint64_t max_gap = 128 * 1024;
};

struct Layout {
  std::vector<Placement> placements;  // by image position
  uint64_t image_size = 0;
};

/// Plans an image for inputs of the given sizes: every input once as a whole
/// copy, plus the requested truncated and fragmented copies of inputs picked
/// by the seed, all in an order shuffled by the seed, with a gap of filler
/// before each and unaligned positions. Every third placement is moved, where
/// the space allows, so that it straddles a 1 MiB boundary, the carver's
/// read size. Empty inputs are placed nowhere. Throws std::invalid_argument
/// when the files do not fit in `image_size`.
Layout plan_layout(const std::vector<uint64_t>& sizes,
                   const LayoutOptions& options);

}  // namespace salvik::bench
