// Where the bytes of a piece lie when they are not a copy of their own: the
// scan's window, which may hold them in a scratch file on the output drive.
// The writer asks it to put them into the piece's file inside the system,
// or to make the scratch file itself that file, and to let the bytes it
// has written leave memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/digests.h"
#include "finders/common/finder_result.h"

namespace salvik {

class NewFile;

enum class HandOver {
  done,          // the bytes are the file named
  name_taken,    // that name exists; another may be tried
  not_possible,  // the caller writes the bytes as any other
};

/// Called on the thread that files the piece, while the bytes stay put.
class HeldBytes {
 public:
  virtual ~HeldBytes() = default;

  /// Appends `bytes` to `target` inside the system, as far as it can from
  /// their front; how many it appended (the caller writes the rest).
  virtual uint64_t copy_out(ByteView bytes, NewFile& target) = 0;
  /// Makes the storage of `bytes` their own file, named `name` (see
  /// HandOver).
  virtual HandOver hand_over(ByteView bytes,
                             const std::filesystem::path& name) = 0;
  /// Lets `bytes` leave memory; they come back when read.
  virtual void release(ByteView bytes) = 0;
  /// The digests of `bytes` when they were taken as the bytes came;
  /// nothing otherwise. Asked once.
  virtual std::optional<Digests> digests_taken(ByteView bytes) = 0;
};

}  // namespace salvik
