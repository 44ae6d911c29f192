#include "engine/front_digests.h"

namespace salvik {

void FrontDigests::front_starts_file(ByteView held) {
  ahead_ = std::make_unique<DigestAhead>();
  ahead_->add(held);
}

void FrontDigests::appended(ByteView bytes) {
  if (ahead_) ahead_->add(bytes);
}

std::optional<Digests> FrontDigests::take(ByteView held, ByteView window) {
  // Since the front started the file, the window has been told to lose it
  // whenever it moved: what is digested is its bytes from the front.
  if (!ahead_ || held.data() != window.data() || held.size() > window.size())
    return std::nullopt;
  std::optional<Digests> digests = ahead_->digests_of_first(held.size());
  ahead_.reset();
  return digests;
}

}  // namespace salvik
