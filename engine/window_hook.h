// What the scan's window tells of the bytes it takes in, for a part that
// follows them as they come (the digests of a long piece, DigestAhead)
// without the window knowing what it does with them.
//
// Called on the thread that feeds the window, inside its calls.
#pragma once

#include "finders/common/finder_result.h"

namespace salvik {

class WindowHook {
 public:
  virtual ~WindowHook() = default;

  /// The window moved into a new scratch file, of which its front is the
  /// first byte; `held` are the bytes it holds, valid during the call.
  virtual void front_starts_file(ByteView held) = 0;
  /// `bytes`, valid during the call, were appended to the window while it
  /// lives in a scratch file.
  virtual void appended(ByteView bytes) = 0;
  /// The front no longer starts a scratch file: it was dropped, the window
  /// moved to memory, or a piece from its front was handed over.
  virtual void front_lost() = 0;
};

}  // namespace salvik
