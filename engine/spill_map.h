// A scratch file mapped into memory, holding the stretch of the stream that
// a long pending file keeps, so that an ISO image of gigabytes pends without
// gigabytes of memory: the system pages the stretch out to the file and
// back in when a finder or the writer reads it.
//
// What the system cannot do answers null, false or 0, and the caller does
// it another way; link() answers a Status (status.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/new_file.h"
#include "engine/status.h"

namespace salvik {

class SpillMap {
 public:
  /// A new, empty scratch file in `folder`, gone from the folder at once
  /// (or when the map is destroyed, where the system cannot do better).
  /// Null where the system offers no such mapping or the folder refuses.
  static std::unique_ptr<SpillMap> create(const std::filesystem::path& folder);

  virtual ~SpillMap() = default;

  /// The bytes of mapped files that the process holds in memory (its own
  /// program among them); 0 where the system does not tell.
  static uint64_t resident_mapped();

  virtual uint8_t* data() = 0;
  virtual uint64_t capacity() const = 0;
  /// Grows the file and its mapping to at least `capacity` bytes, keeping
  /// the contents; data() may move. False when the system refuses.
  virtual bool grow(uint64_t capacity) = 0;
  /// Writes `length` bytes at `from` (inside the capacity) through the file
  /// rather than the mapping, which then shows them. False where the system
  /// does not promise that, or the write fails: the caller copies them into
  /// the mapping instead.
  virtual bool write(uint64_t from, const uint8_t* data, uint64_t length) = 0;
  /// Appends the bytes [from, from + length) to the open file `target`
  /// inside the system, without mapping them; answers how many it
  /// appended, 0 where the system cannot, and the caller writes the rest.
  virtual uint64_t copy_to(NewFile& target, uint64_t from, uint64_t length) = 0;
  /// Lets the bytes [from, from + length) leave memory: they stay in the
  /// file and come back when read.
  virtual void release(uint64_t from, uint64_t length) = 0;
  /// The bytes [from, from + length) are no longer wanted at all.
  virtual void discard(uint64_t from, uint64_t length) = 0;

  /// Makes the file's first `length` bytes a file of their own, to be
  /// named by link(), while the mapping goes on showing every byte of
  /// [0, end) where it showed it: the bytes from the last page boundary
  /// at or before `length` move to a new scratch file mapped in their
  /// place, which is answered (its data() is that boundary), and this map
  /// keeps only the pages before the boundary, read-only. Null, nothing
  /// changed, where the system cannot or the file could not be named;
  /// `end` is at most capacity().
  virtual std::unique_ptr<SpillMap> split(uint64_t length, uint64_t end) = 0;
  /// Gives the file that split() cut a name in the same folder, never
  /// replacing a file: name_taken when `to` is taken, failed when the
  /// system refuses or nothing was split.
  virtual Status link(const std::filesystem::path& to) = 0;
};

}  // namespace salvik
