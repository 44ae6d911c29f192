#include "engine/cluster_layout.h"

#include <unordered_map>

namespace salvik {
namespace {

struct Share {
  uint64_t phase = 0;
  uint64_t count = 0;
};

// The most common offset modulo `size`, the lowest on a tie.
Share commonest_phase(const std::vector<uint64_t>& starts, uint64_t size) {
  std::unordered_map<uint64_t, uint64_t> counts;
  for (uint64_t s : starts) ++counts[s % size];
  Share best;
  for (auto [phase, count] : counts)
    if (count > best.count || (count == best.count && phase < best.phase))
      best = {phase, count};
  return best;
}

}  // namespace

std::optional<ClusterLayout> infer_cluster_layout(
    const std::vector<uint64_t>& file_starts) {
  // Fewer shared starts than this prove no layout: a few files land on any
  // boundary by chance.
  constexpr uint64_t LEAST_SHARED = 4;
  const Share sectors = commonest_phase(file_starts, SMALLEST_CLUSTER);
  if (sectors.count < LEAST_SHARED) return std::nullopt;
  for (uint64_t size = LARGEST_CLUSTER; size > SMALLEST_CLUSTER; size /= 2) {
    const Share share = commonest_phase(file_starts, size);
    if (share.count >= LEAST_SHARED && share.count * 4 >= sectors.count * 3)
      return ClusterLayout{size, share.phase};
  }
  return ClusterLayout{SMALLEST_CLUSTER, sectors.phase};
}

}  // namespace salvik
