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
    const uint64_t from = at / BLOCK * BLOCK;
    const uint64_t to = std::min(std::min(end, from + SLICE), size_);
    const uint64_t span = (to - from + BLOCK - 1) / BLOCK * BLOCK;
    block_.resize(span);
    if (!read_aligned(from, span, block_.data())) {
      out.resize(kept);
      return false;
    }
    out.insert(out.end(), block_.begin() + static_cast<ptrdiff_t>(at - from),
               block_.begin() + static_cast<ptrdiff_t>(to - from));
    at = to;
  }
  return true;
}

bool DeviceFragmentSource::read_aligned(uint64_t offset, uint64_t length,
                                        uint8_t* dst) {
  uint64_t done = 0;
  while (done < length) {
    ReadResult r = device_.read_at(offset + done, dst + done,
                                   static_cast<size_t>(length - done));
    if (r.status == ReadResult::Status::gone) gone_ = true;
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
