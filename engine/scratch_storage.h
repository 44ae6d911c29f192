// The scratch file the scan's window lives in while a long file pends:
// mapped into memory, so that memory stays bounded whatever the file's
// length, with the zeros of the final sweep always room behind it.
//
// Called on the scan's thread, and by a trimmer's for release_all() while
// the window holds its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/heap_storage.h"
#include "engine/new_file.h"
#include "engine/spill_map.h"
#include "finders/common/finder_result.h"

namespace salvik {

class ScratchStorage {
 public:
  /// A new scratch file in `folder` with `bytes` at its front and room for
  /// `capacity` bytes in all; null when no file can be made there
  /// (`made` false) or it cannot take them (`made` true).
  static std::unique_ptr<ScratchStorage> create(
      const std::filesystem::path& folder, uint64_t capacity, ByteView bytes,
      bool& made);

  uint8_t* data() { return map_->data(); }
  /// What the window may fill; SWEEP_PADDING more bytes lie behind.
  uint64_t capacity() const;
  /// Room for at least `capacity` bytes, the contents kept; data() may
  /// move. False when the output drive cannot take them.
  bool grow(uint64_t capacity);

  /// Room for a read of `count` bytes, outside the mapping: a page written
  /// through the file is never filled with zeros before the read
  /// overwrites it. Null when memory is short.
  uint8_t* staging(uint64_t count);
  /// Puts the first `count` bytes of the staging room at `at`.
  void commit_staged(uint64_t at, uint64_t count);
  const uint8_t* staged() const { return staging_.data(); }

  /// See SpillMap.
  uint64_t copy_to(NewFile& target, uint64_t from, uint64_t length) {
    return map_->copy_to(target, from, length);
  }
  void release(uint64_t from, uint64_t length) { map_->release(from, length); }
  void release_all() { map_->release(0, map_->capacity()); }
  void discard(uint64_t from, uint64_t length) { map_->discard(from, length); }

  /// The file's first `length` bytes become a file of their own, mapped
  /// where they were and answered, while this storage goes on with the
  /// bytes behind them from a new scratch file mapped in their place (see
  /// SpillMap::split); up to `end` bytes are shown on, which may reach
  /// into the padding. Null, nothing changed, where that cannot be.
  std::unique_ptr<SpillMap> split_front(uint64_t length, uint64_t end);

 private:
  explicit ScratchStorage(std::unique_ptr<SpillMap> map)
      : map_(std::move(map)) {}

  std::unique_ptr<SpillMap> map_;
  HeapStorage staging_;
};

}  // namespace salvik
