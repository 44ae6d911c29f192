// The scan's window onto the stream: bytes are appended at its end and
// dropped from its front, without zero-filling what a read will overwrite
// and without moving the kept bytes on every round. It lives in memory
// (HeapStorage) while it is small; while a long file pends and the window
// outgrows WINDOW_IN_MEMORY, in a scratch file mapped into memory
// (ScratchStorage), so that memory stays bounded whatever the file's
// length. A piece that starts the scratch file may become its own file
// (HandedPiece). Whatever it lives in, SWEEP_PADDING bytes behind it are
// its own, for the zeros of the final sweep.
//
// Called on the scan's thread; a WindowTrimmer's calls release_all() from
// its own. A hook, when set, is called on the scan's thread inside the
// window's calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/handed_piece.h"
#include "engine/heap_storage.h"
#include "engine/held_bytes.h"
#include "engine/memory_budget.h"
#include "engine/mutex.h"
#include "engine/scratch_storage.h"
#include "finders/common/finder_result.h"

namespace salvik {

class NewFile;
class WindowHook;

/// Why room() has none to give.
enum class NoRoom {
  scratch_not_made,  // the window had to move to a scratch file: none can be
                     // made in its folder
  scratch_full,      // the scratch file cannot grow: the output drive is full
  memory_short,      // the system refused the memory
  over_limit,        // in memory, the window would pass its memory limit
};

/// Where the next bytes go: `bytes`, or none for the reason `why`.
struct Room {
  uint8_t* bytes = nullptr;
  NoRoom why = NoRoom::memory_short;  // when bytes is null

  explicit operator bool() const { return bytes != nullptr; }
};

class ScanBuffer {
 public:
  /// `spill_folder` empty: the window always lives in memory.
  explicit ScanBuffer(std::filesystem::path spill_folder = {},
                      uint64_t memory_limit = WINDOW_MEMORY_LIMIT);

  /// `hook` (null: none), which outlives the window, is told of the bytes
  /// the window takes in from now on.
  void set_hook(WindowHook* hook) { hook_ = hook; }

  ByteView view() const { return {data(), size_}; }
  uint64_t size() const { return size_; }
  const uint8_t* data() const EXCLUDES(maps_);

  /// Room for `count` more bytes at the end, page-aligned, valid until the
  /// next call; or why there is none, the held bytes as they were.
  Room room(uint64_t count) EXCLUDES(maps_);
  /// The first `count` bytes of the room now hold stream bytes.
  void commit(uint64_t count) EXCLUDES(maps_);
  /// The held bytes with `zeros` (at most SWEEP_PADDING) zero bytes behind
  /// them, valid until the next call that changes the buffer; the zeros
  /// are not held bytes.
  ByteView view_with_zeros(uint64_t zeros) EXCLUDES(maps_);
  /// Drops the first `count` bytes.
  void drop_front(uint64_t count) EXCLUDES(maps_);
  /// Lets all but the last `keep` bytes leave memory, where the window
  /// lives in a scratch file; they come back when read.
  void release_cold(uint64_t keep) EXCLUDES(maps_);
  /// Lets the bytes of `held`, a part of view(), leave memory, likewise.
  void release(ByteView held) EXCLUDES(maps_);
  /// Lets every mapped page leave memory (the trimmer's call).
  void release_all() EXCLUDES(maps_);
  /// Appends the bytes of `held`, a part of view(), to `target` straight
  /// from the scratch file; how many it appended from the front of `held`
  /// (0 while the window lives in memory). The caller writes the rest.
  uint64_t copy_out(ByteView held, NewFile& target) EXCLUDES(maps_);
  bool in_scratch_file() const EXCLUDES(maps_);

  /// Makes the scratch file itself the file of `held`, a part of view()
  /// that starts at the file's first byte, and names it `name`: it is cut
  /// to held's length, and the window's bytes behind it move to a new
  /// scratch file, while view() and `held` show the same bytes at the same
  /// places until the window drops them. `name_taken` when `name` exists
  /// (another may be tried); `not_possible` when the window lives in
  /// memory, `held` does not start the file, the system cannot, or the
  /// name cannot be given: the caller writes the piece as any other.
  HandOver hand_over(ByteView held, const std::filesystem::path& name)
      EXCLUDES(maps_);

 private:
  static constexpr uint64_t INITIAL_CAPACITY = 4 * MiB;
  static constexpr uint64_t PAGE = HeapStorage::PAGE;

  // Where the window's positions count from: the scratch file's first
  // byte, or the first byte of the piece handed over that is still mapped
  // in front of it.
  uint8_t* base() const REQUIRES(maps_);
  uint64_t handed_length() const REQUIRES(maps_) {
    return handed_ ? handed_->mapped() : 0;
  }
  // Why there is no room, the window unchanged; nothing when there is.
  std::optional<NoRoom> move_to_heap(uint64_t count) REQUIRES(maps_);
  std::optional<NoRoom> move_to_spill(uint64_t count) REQUIRES(maps_);
  // The window no longer reaches into the piece handed over: its pages
  // are let go, and positions count from the scratch file again.
  void let_go_of_handed() REQUIRES(maps_);
  // Lets the bytes [from, from + length) of the window (positions from
  // base()) leave memory, in whichever map holds them.
  void release_range(uint64_t from, uint64_t length) REQUIRES(maps_);
  void front_lost();

  // Held by the scan's thread while it uses the storages, and by a
  // trimmer's while it lets their pages go.
  mutable Mutex maps_;
  WindowHook* hook_ = nullptr;
  std::filesystem::path spill_folder_;
  uint64_t memory_limit_;
  HeapStorage heap_ GUARDED_BY(maps_);
  std::unique_ptr<ScratchStorage> spill_ GUARDED_BY(maps_);
  // A piece's file made of the scratch file (hand_over), still mapped in
  // front of spill_ while the window reaches into it.
  std::unique_ptr<HandedPiece> handed_ GUARDED_BY(maps_);
  uint64_t begin_ = 0;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace salvik
