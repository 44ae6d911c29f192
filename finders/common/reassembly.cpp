#include "finders/common/reassembly.h"

namespace salvik {

uint64_t cluster_at_or_before(const FragmentSource& source, uint64_t offset) {
  const uint64_t size = source.cluster_size();
  const uint64_t phase = source.cluster_phase();
  if (offset < phase) return phase;  // no cluster starts earlier
  return offset - (offset - phase) % size;
}

uint64_t cluster_at_or_after(const FragmentSource& source, uint64_t offset) {
  const uint64_t before = cluster_at_or_before(source, offset);
  return before >= offset ? before : before + source.cluster_size();
}

std::vector<uint64_t> free_clusters_after(const FragmentSource& source,
                                          uint64_t after, size_t most) {
  std::vector<uint64_t> found;
  const uint64_t size = source.cluster_size();
  const uint64_t first = cluster_at_or_before(source, after) + size;
  const uint64_t end = source.size();
  for (uint64_t at = first, n = 0;
       at < end && n < MAX_GAP_CLUSTERS && found.size() < most; at += size, ++n)
    if (source.is_free(at)) found.push_back(at);
  return found;
}

}  // namespace salvik
