#include "engine/spill_map.h"

namespace salvik {

// Not built for Windows yet: the scan buffer then grows in memory.
std::unique_ptr<SpillMap> SpillMap::create(const std::filesystem::path&) {
  return nullptr;
}

}  // namespace salvik
