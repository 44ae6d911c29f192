// The digests of the bytes from the window's front, taken on threads of
// their own as the bytes come (DigestAhead) while the window lives in a
// scratch file, so that a long piece starting there is digested when its
// end is found.
//
// Hung on the window as its hook; called on the scan's thread.
#pragma once

#include <memory>
#include <optional>

#include "engine/digest_ahead.h"
#include "engine/window_hook.h"

namespace salvik {

class FrontDigests final : public WindowHook {
 public:
  void front_starts_file(ByteView held) override;
  void appended(ByteView bytes) override;
  void front_lost() override { ahead_.reset(); }

  /// The digests of `held`, which starts `window` (the window's bytes),
  /// when they were taken as its bytes came; nothing otherwise (the caller
  /// takes them). Asked once: what was taken is spent either way.
  std::optional<Digests> take(ByteView held, ByteView window);

 private:
  std::unique_ptr<DigestAhead> ahead_;
};

}  // namespace salvik
