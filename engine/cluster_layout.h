// The clusters a source's files are laid out in, told from where whole
// files begin: a file system starts every file on a cluster boundary, so
// the starts of the files carved whole share one offset modulo the cluster
// size, and no such share holds modulo twice the size.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "finders/common/units.h"

namespace salvik {

struct ClusterLayout {
  uint64_t size = 512;  // a power of two, 512 to 64 KiB
  uint64_t phase = 0;   // every cluster start modulo `size`
  bool operator==(const ClusterLayout&) const = default;
};

inline constexpr uint64_t SMALLEST_CLUSTER = 512;
inline constexpr uint64_t LARGEST_CLUSTER = 64 * KiB;

/// The layout that `file_starts` (the offsets of files carved whole, each
/// not inside another) fit best: the largest size at which the most common
/// offset modulo the size still holds three quarters of the starts that it
/// holds modulo 512, with that offset as the phase. nullopt when fewer than
/// 4 starts share an offset modulo 512: the files were not laid out by a
/// file system (an image of files written back to back), or too few are
/// whole to tell, and a guess would put the breaks in the wrong places.
std::optional<ClusterLayout> infer_cluster_layout(
    const std::vector<uint64_t>& file_starts);

}  // namespace salvik
