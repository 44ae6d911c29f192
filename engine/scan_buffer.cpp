#include "engine/scan_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace salvik {

ScanBuffer::ScanBuffer(std::filesystem::path spill_folder,
                       uint64_t memory_limit)
    : spill_folder_(std::move(spill_folder)), memory_limit_(memory_limit) {}

uint8_t* ScanBuffer::room(uint64_t count) {
  const uint64_t needed = size_ + count;
  if (spill_) {
    if (needed <= SPILL_THRESHOLD / 2) {
      move_to_heap(count);
    } else if (begin_ + needed > capacity_) {
      // The file follows the stream: its front is given back as it is
      // dropped, so it grows without the held bytes ever moving.
      // By a quarter at a time: the file's room is taken on the output drive.
      if (spill_->grow(std::max(capacity_ + capacity_ / 4, begin_ + needed)))
        capacity_ = spill_->capacity();
      else if (!move_to_heap(count))
        return nullptr;
    }
  } else if (begin_ + needed > capacity_ || (capacity_ > 4 * INITIAL_CAPACITY &&
                                             needed <= INITIAL_CAPACITY / 2)) {
    if (needed > SPILL_THRESHOLD && !spill_folder_.empty() &&
        move_to_spill(count)) {
      // now in the scratch file
    } else if (!move_to_heap(count)) {
      return nullptr;
    }
  }
  if (spill_) {
    if (staging_size_ < count) {
      try {
        staging_.reset(static_cast<uint8_t*>(
            ::operator new[](count, std::align_val_t(PAGE))));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      staging_size_ = count;
    }
    return staging_.get();
  }
  return const_cast<uint8_t*>(base()) + begin_ + size_;
}

ByteView ScanBuffer::view_with_zeros(uint64_t zeros) {
  room(zeros);  // the held bytes may move; there is room behind them now
  uint8_t* end = const_cast<uint8_t*>(base()) + begin_ + size_;
  std::memset(end, 0, zeros);
  return {data(), size_ + zeros};
}

void ScanBuffer::commit(uint64_t count) {
  if (spill_ && count > 0) {
    const uint64_t at = begin_ + size_;
    if (!spill_->write(at, staging_.get(), count))
      std::memcpy(spill_->data() + at, staging_.get(), count);
  }
  size_ += count;
}

// Fresh heap storage fitted to the held bytes and `count` more, placed so
// that the room starts on a page boundary. Grown for a file that pended,
// the storage shrinks back once it has been written.
bool ScanBuffer::move_to_heap(uint64_t count) {
  const uint64_t lead = (PAGE - size_ % PAGE) % PAGE;
  if (!spill_ && lead + size_ + count <= capacity_ &&
      !(capacity_ > 4 * INITIAL_CAPACITY &&
        size_ + count <= INITIAL_CAPACITY / 2)) {
    std::memmove(heap_.get() + lead, heap_.get() + begin_, size_);
    begin_ = lead;
    return true;
  }
  uint64_t fitted = INITIAL_CAPACITY;
  while (fitted < lead + size_ + count) fitted *= 2;
  if (lead + size_ + count > memory_limit_) return false;
  fitted = std::min(fitted, std::max(memory_limit_, INITIAL_CAPACITY));
  Storage fresh;
  try {
    fresh.reset(static_cast<uint8_t*>(
        ::operator new[](fitted, std::align_val_t(PAGE))));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (size_ > 0) std::memcpy(fresh.get() + lead, data(), size_);
  heap_ = std::move(fresh);
  spill_.reset();
  capacity_ = fitted;
  begin_ = lead;
  return true;
}

bool ScanBuffer::move_to_spill(uint64_t count) {
  std::unique_ptr<SpillMap> spill = SpillMap::create(spill_folder_);
  const uint64_t lead = (PAGE - size_ % PAGE) % PAGE;
  if (!spill || !spill->grow(lead + size_ + count + SPILL_THRESHOLD))
    return false;
  if (size_ > 0) std::memcpy(spill->data() + lead, data(), size_);
  spill_ = std::move(spill);
  heap_.reset();
  capacity_ = spill_->capacity();
  begin_ = lead;
  return true;
}

void ScanBuffer::drop_front(uint64_t count) {
  if (spill_) spill_->discard(begin_, count);
  begin_ += count;
  size_ -= count;
}

void ScanBuffer::release_cold(uint64_t keep) {
  if (spill_ && size_ > keep) spill_->release(begin_, size_ - keep);
}

uint64_t ScanBuffer::copy_out(ByteView held, NewFile& target) {
  if (!spill_) return 0;
  return spill_->copy_to(
      target, static_cast<uint64_t>(held.data() - spill_->data()), held.size());
}

void ScanBuffer::release(ByteView held) {
  if (spill_)
    spill_->release(static_cast<uint64_t>(held.data() - spill_->data()),
                    held.size());
}

}  // namespace salvik
