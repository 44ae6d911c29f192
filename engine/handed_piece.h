// A long piece handed over: the front of the window's scratch file made the
// piece's own file, to be named in the output folder, while its pages stay
// mapped in front of the window's new scratch file for as long as the
// window reaches into them. A piece of gigabytes is then on the output
// drive without being written again.
//
// Called on the scan's thread, and by a trimmer's for release_all() while
// the window holds its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/new_file.h"
#include "engine/spill_map.h"
#include "engine/status.h"

namespace salvik {

class ScratchStorage;

class HandedPiece {
 public:
  /// Makes the first `length` bytes of `storage` a file of their own; the
  /// storage goes on behind them, showing the same bytes at the same
  /// places up to `end`. Null, nothing changed, where the system cannot.
  static std::unique_ptr<HandedPiece> split(ScratchStorage& storage,
                                            uint64_t length, uint64_t end);

  /// Its first byte, where the window's positions now count from.
  const uint8_t* data() { return map_->data(); }
  /// The bytes mapped in front of the storage: the whole pages of the
  /// piece (its last part page moved to the storage).
  uint64_t mapped() const { return map_->capacity(); }
  /// The piece's length.
  uint64_t size() const { return size_; }

  /// Names the piece's file `to`, never replacing a file (see
  /// SpillMap::link).
  Status link(const std::filesystem::path& to) { return map_->link(to); }
  /// Appends its mapped bytes [from, from + length) to `target` inside the
  /// system; how many (see SpillMap::copy_to).
  uint64_t copy_to(NewFile& target, uint64_t from, uint64_t length) {
    return map_->copy_to(target, from, length);
  }
  void release(uint64_t from, uint64_t length) { map_->release(from, length); }
  void release_all() { map_->release(0, map_->capacity()); }

 private:
  HandedPiece(std::unique_ptr<SpillMap> map, uint64_t size)
      : map_(std::move(map)), size_(size) {}

  std::unique_ptr<SpillMap> map_;
  uint64_t size_;
};

}  // namespace salvik
