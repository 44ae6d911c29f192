// The bytes of a piece that lie in the scan's window, as the writer sees
// them, with the digests taken from the window's front as its bytes came.
//
// Called on the scan's thread.
#pragma once

#include "engine/held_bytes.h"

namespace salvik {

class FrontDigests;
class ScanBuffer;

class WindowBytes final : public HeldBytes {
 public:
  /// `digests` null: none are taken ahead.
  WindowBytes(ScanBuffer& window, FrontDigests* digests)
      : window_(window), digests_(digests) {}

  uint64_t copy_out(ByteView bytes, NewFile& target) override;
  HandOver hand_over(ByteView bytes,
                     const std::filesystem::path& name) override;
  void release(ByteView bytes) override;
  std::optional<Digests> digests_taken(ByteView bytes) override;

 private:
  ScanBuffer& window_;
  FrontDigests* digests_;
};

}  // namespace salvik
