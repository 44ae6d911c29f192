/*
 * Wraps the front that the scratch storage splits off in a HandedPiece owning its map, or passes
 * on the storage's refusal as null.
 */
#include "engine/handed_piece.h"

#include "engine/scratch_storage.h"

namespace salvik {

std::unique_ptr<HandedPiece> HandedPiece::split(ScratchStorage& storage,
                                                uint64_t length, uint64_t end) {
  std::unique_ptr<SpillMap> front = storage.split_front(length, end);
  if (!front) return nullptr;
  return std::unique_ptr<HandedPiece>(
      new HandedPiece(std::move(front), length));
}

}  // namespace salvik
