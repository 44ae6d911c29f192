#include "engine/scratch_storage.h"

#include <cstring>

#include "engine/memory_budget.h"

namespace salvik {

// The held bytes go through the file: copied through the mapping, they
// would all be resident at once beside the copy they come from.
std::unique_ptr<ScratchStorage> ScratchStorage::create(
    const std::filesystem::path& folder, uint64_t capacity, ByteView bytes,
    bool& made) {
  std::unique_ptr<SpillMap> map = SpillMap::create(folder);
  made = map != nullptr;
  if (!map || !map->grow(capacity + SWEEP_PADDING)) return nullptr;
  if (!bytes.empty() && !map->write(0, bytes.data(), bytes.size()))
    std::memcpy(map->data(), bytes.data(), bytes.size());
  return std::unique_ptr<ScratchStorage>(new ScratchStorage(std::move(map)));
}

uint64_t ScratchStorage::capacity() const {
  return map_->capacity() - SWEEP_PADDING;
}

bool ScratchStorage::grow(uint64_t capacity) {
  return map_->grow(capacity + SWEEP_PADDING);
}

uint8_t* ScratchStorage::staging(uint64_t count) {
  if (staging_.capacity() < count) {
    staging_ = HeapStorage::allocate(count);
    if (!staging_) return nullptr;
  }
  return staging_.data();
}

void ScratchStorage::commit_staged(uint64_t at, uint64_t count) {
  if (!map_->write(at, staging_.data(), count))
    std::memcpy(map_->data() + at, staging_.data(), count);
}

std::unique_ptr<SpillMap> ScratchStorage::split_front(uint64_t length,
                                                      uint64_t end) {
  std::unique_ptr<SpillMap> rest = map_->split(length, end);
  if (!rest) return nullptr;
  // The rest was made to show `end` bytes: its padding is part of them.
  std::unique_ptr<SpillMap> front = std::move(map_);
  map_ = std::move(rest);
  return front;
}

}  // namespace salvik
