#include "engine/window_bytes.h"

#include "engine/front_digests.h"
#include "engine/scan_buffer.h"

namespace salvik {

uint64_t WindowBytes::copy_out(ByteView bytes, NewFile& target) {
  return window_.copy_out(bytes, target);
}

HandOver WindowBytes::hand_over(ByteView bytes,
                                const std::filesystem::path& name) {
  return window_.hand_over(bytes, name);
}

void WindowBytes::release(ByteView bytes) { window_.release(bytes); }

std::optional<Digests> WindowBytes::digests_taken(ByteView bytes) {
  if (!digests_) return std::nullopt;
  return digests_->take(bytes, window_.view());
}

}  // namespace salvik
