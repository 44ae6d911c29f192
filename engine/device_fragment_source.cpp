#include "engine/device_fragment_source.h"

#include <algorithm>
#include <cstring>

namespace salvik {

DeviceFragmentSource::DeviceFragmentSource(RawDevice& device, uint64_t size,
                                           ClusterLayout layout,
                                           const CarvedMap& map,
                                           const StopEvent& stop)
    : device_(device), size_(size), layout_(layout), map_(map), stop_(stop) {}

bool DeviceFragmentSource::read(uint64_t offset, uint64_t length,
                                std::vector<uint8_t>& out) {
  if (offset >= size_ || length == 0) return !stop_.is_set();
  const uint64_t end = std::min(size_ - offset, length) + offset;
  // Read in slices so that a stop is seen within one slice's time.
  constexpr uint64_t SLICE = 1 << 20;
  const size_t kept = out.size();
  for (uint64_t at = offset; at < end;) {
    if (stop_.is_set() || gone_) {
      out.resize(kept);
      return false;
    }
    const uint64_t window_end = window_from_ + window_.size();
    if (at < window_from_ || at >= window_end) {
      const uint64_t from = at / BLOCK * BLOCK;
      const uint64_t to = std::min(std::min(end, from + SLICE), size_);
      if (!fill_window(from, (to - from + BLOCK - 1) / BLOCK * BLOCK)) {
        out.resize(kept);
        return false;
      }
    }
    const uint64_t to =
        std::min(std::min(end, window_from_ + window_.size()), size_);
    out.insert(out.end(),
               window_.begin() + static_cast<ptrdiff_t>(at - window_from_),
               window_.begin() + static_cast<ptrdiff_t>(to - window_from_));
    at = to;
  }
  return true;
}

bool DeviceFragmentSource::fill_window(uint64_t from, uint64_t span) {
  const uint64_t last_end = window_from_ + window_.size();
  const bool onward =
      !window_.empty() && from >= last_end && from - last_end <= MAX_AHEAD;
  ahead_ = onward ? std::min(MAX_AHEAD, std::max(BLOCK, ahead_ * 2)) : 0;
  // Never past the last block that holds a byte of the source.
  const uint64_t last_block = (size_ + BLOCK - 1) / BLOCK * BLOCK;
  const uint64_t wide = std::min(span + ahead_, last_block - from);
  if (wide > span) {
    window_.resize(static_cast<size_t>(wide));
    window_from_ = from;
    if (read_aligned(from, wide, window_.data(), /*ahead=*/true)) return true;
    // Something ahead failed: the read asked for says what it says alone.
    ahead_ = 0;
  }
  window_.resize(static_cast<size_t>(span));
  window_from_ = from;
  if (read_aligned(from, span, window_.data())) return true;
  window_.clear();
  return false;
}

bool DeviceFragmentSource::read_aligned(uint64_t offset, uint64_t length,
                                        uint8_t* dst, bool ahead) {
  uint64_t done = 0;
  while (done < length) {
    ReadResult r = device_.read_at(offset + done, dst + done,
                                   static_cast<size_t>(length - done));
    if (r.status == ReadResult::Status::gone && !ahead) gone_ = true;
    if (r.status != ReadResult::Status::ok) return false;
    if (r.count == 0) break;  // the source's end, inside the last block
    done += r.count;
  }
  // Past the end, where the block runs over it: nothing the callers keep.
  std::memset(dst + done, 0, static_cast<size_t>(length - done));
  return offset + done >= std::min(size_, offset + length);
}

bool DeviceFragmentSource::is_free(uint64_t offset) const {
  return !map_.begins_at(offset) &&
         !map_.holds_any(offset, offset + layout_.size);
}

std::optional<uint64_t> DeviceFragmentSource::file_start_in(uint64_t from,
                                                            uint64_t to) const {
  return map_.first_start_in(from, to, [this](uint64_t at) {
    return at >= layout_.phase && (at - layout_.phase) % layout_.size == 0;
  });
}

}  // namespace salvik
