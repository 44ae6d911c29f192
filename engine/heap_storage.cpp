/*
 * Turns the allocator's bad_alloc into an empty storage, which the caller must test for; the
 * recorded capacity leaves out the padding.
 */
#include "engine/heap_storage.h"

#include "engine/memory_budget.h"

namespace salvik {

HeapStorage HeapStorage::allocate(uint64_t capacity) {
  HeapStorage made;
  try {
    made.block_.reset(static_cast<uint8_t*>(
        ::operator new[](capacity + SWEEP_PADDING, std::align_val_t(PAGE))));
  } catch (const std::bad_alloc&) {
    return {};
  }
  made.capacity_ = capacity;
  return made;
}

}  // namespace salvik
