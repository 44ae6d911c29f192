#include "engine/scan_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "engine/new_file.h"

namespace salvik {

ScanBuffer::ScanBuffer(std::filesystem::path spill_folder,
                       uint64_t memory_limit)
    : spill_folder_(std::move(spill_folder)), memory_limit_(memory_limit) {}

uint8_t* ScanBuffer::room(uint64_t count) {
  const std::lock_guard lock(maps_);
  const uint64_t needed = size_ + count;
  if (spill_) {
    if (needed <= SPILL_THRESHOLD / 2 && move_to_heap(count)) {
      // back in memory
    } else if (begin_ + needed > capacity_) {
      // The file follows the stream: its front is given back as it is
      // dropped, so it grows without the held bytes ever moving.
      // By a quarter at a time: the file's room is taken on the output drive.
      // A grown mapping would no longer follow the pages of a piece handed
      // over that the window still reaches into: then the window moves.
      if (handed_) {
        if (!move_to_spill(count) && !move_to_heap(count)) return nullptr;
      } else if (spill_->grow(std::max(capacity_ + capacity_ / 4,
                                       begin_ + needed) +
                              SWEEP_PADDING)) {
        capacity_ = spill_->capacity() - SWEEP_PADDING;
      } else if (!move_to_heap(count)) {
        return nullptr;
      }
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
  // The held bytes may move. Without room (the scratch file cannot grow,
  // memory is short or the limit is reached) they stay where they are, and
  // the padding that either storage keeps behind its capacity takes the
  // zeros.
  room(zeros);
  uint8_t* end = const_cast<uint8_t*>(base()) + begin_ + size_;
  std::memset(end, 0, zeros);
  return {data(), size_ + zeros};
}

void ScanBuffer::commit(uint64_t count) {
  if (spill_ && count > 0) {
    const uint64_t at = begin_ + size_ - handed_length_;
    if (!spill_->write(at, staging_.get(), count))
      std::memcpy(spill_->data() + at, staging_.get(), count);
    if (ahead_) ahead_->add(ByteView(staging_.get(), count));
  }
  size_ += count;
}

// Fresh heap storage fitted to the held bytes and `count` more, placed so
// that the room starts on a page boundary. Grown for a file that pended,
// the storage shrinks back once it has been written.
bool ScanBuffer::move_to_heap(uint64_t count) {
  ahead_.reset();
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
        ::operator new[](fitted + SWEEP_PADDING, std::align_val_t(PAGE))));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (size_ > 0) std::memcpy(fresh.get() + lead, data(), size_);
  heap_ = std::move(fresh);
  spill_.reset();
  handed_.reset();
  handed_length_ = 0;
  capacity_ = fitted;
  begin_ = lead;
  return true;
}

// The held bytes go to the front of the file, so that the pending piece
// they begin with starts it and may become its file (hand_over); reads
// land in the staging buffer, so the room need not start a page. They are
// written through the file: copied through the mapping, they would all be
// resident at once beside the heap copy.
bool ScanBuffer::move_to_spill(uint64_t count) {
  std::unique_ptr<SpillMap> spill = SpillMap::create(spill_folder_);
  if (!spill ||
      !spill->grow(size_ + count + SPILL_THRESHOLD + SWEEP_PADDING))
    return false;
  if (size_ > 0 && !spill->write(0, data(), size_))
    std::memcpy(spill->data(), data(), size_);
  // The window's front is the earliest pending piece's start: its digests
  // are taken from here on as the bytes come.
  if (digest_ahead_) {
    ahead_ = std::make_unique<DigestAhead>();
    ahead_->add(view());
  }
  spill_ = std::move(spill);
  heap_.reset();
  handed_.reset();
  handed_length_ = 0;
  capacity_ = spill_->capacity() - SWEEP_PADDING;
  begin_ = 0;
  return true;
}

void ScanBuffer::drop_front(uint64_t count) {
  // The front moves: what was digested is no piece's start any more.
  if (count > 0) ahead_.reset();
  const std::lock_guard lock(maps_);
  if (spill_) {
    // Only the scratch file's room is given back: a piece handed over
    // keeps every byte.
    const uint64_t from = std::max(begin_, handed_length_);
    if (begin_ + count > from)
      spill_->discard(from - handed_length_, begin_ + count - from);
  }
  begin_ += count;
  size_ -= count;
  if (handed_ && begin_ >= handed_length_) let_go_of_handed();
}

void ScanBuffer::let_go_of_handed() {
  handed_.reset();
  begin_ -= handed_length_;
  capacity_ -= handed_length_;
  handed_length_ = 0;
}

void ScanBuffer::release_cold(uint64_t keep) {
  if (spill_ && size_ > keep) release_range(begin_, size_ - keep);
}

void ScanBuffer::release_range(uint64_t from, uint64_t length) {
  if (from < handed_length_) {
    const uint64_t in_handed = std::min(length, handed_length_ - from);
    handed_->release(from, in_handed);
    from += in_handed;
    length -= in_handed;
  }
  if (length > 0) spill_->release(from - handed_length_, length);
}

uint64_t ScanBuffer::copy_out(ByteView held, NewFile& target) {
  if (!spill_) return 0;
  uint64_t from = static_cast<uint64_t>(held.data() - base());
  uint64_t copied = 0;
  if (from < handed_length_) {
    const uint64_t in_handed = std::min(held.size(), handed_length_ - from);
    copied = handed_->copy_to(target, from, in_handed);
    if (copied < in_handed) return copied;
    from += copied;
  }
  if (copied == held.size()) return copied;
  return copied +
         spill_->copy_to(target, from - handed_length_, held.size() - copied);
}

void ScanBuffer::release(ByteView held) {
  if (spill_)
    release_range(static_cast<uint64_t>(held.data() - base()), held.size());
}

std::optional<Digests> ScanBuffer::front_digests(ByteView held) {
  if (!ahead_ || !spill_ || handed_ || begin_ != 0 ||
      held.data() != spill_->data() || held.size() > size_)
    return std::nullopt;
  std::optional<Digests> digests = ahead_->digests_of_first(held.size());
  ahead_.reset();
  return digests;
}

ScanBuffer::HandOver ScanBuffer::hand_over(ByteView held,
                                           const std::filesystem::path& name) {
  if (!spill_) return HandOver::not_possible;
  const std::lock_guard lock(maps_);
  if (!handed_) {
    ahead_.reset();
    if (begin_ != 0 || held.data() != spill_->data() || held.size() > size_)
      return HandOver::not_possible;
    // The zeros of view_with_zeros() are shown behind the held bytes too,
    // and the scratch file behind them keeps its padding.
    const uint64_t end = size_ + SWEEP_PADDING;
    std::unique_ptr<SpillMap> rest = spill_->split(held.size(), end);
    if (!rest) return HandOver::not_possible;
    handed_length_ = static_cast<uint64_t>(rest->data() - spill_->data());
    handed_size_ = held.size();
    handed_ = std::move(spill_);
    spill_ = std::move(rest);
    capacity_ = handed_length_ + spill_->capacity() - SWEEP_PADDING;
  } else if (held.data() != handed_->data() || held.size() != handed_size_) {
    return HandOver::not_possible;
  }
  std::string error;
  switch (handed_->link(name, error)) {
    case NewFile::Created::ok:
      return HandOver::done;
    case NewFile::Created::exists:
      return HandOver::name_taken;
    case NewFile::Created::failed:
      break;
  }
  return HandOver::not_possible;
}

ScanBuffer::Trimmer::Trimmer(ScanBuffer& buf) : buf_(buf) {
  // No thread where the system does not tell what it would look at.
  if (buf_.spill_ && SpillMap::resident_mapped() > 0)
    thread_ = std::thread([this] { run(); });
}

ScanBuffer::Trimmer::~Trimmer() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ScanBuffer::Trimmer::run() {
  // A check reads a long piece at a few GiB a second: a look a hundred
  // times a second keeps it to tens of MiB beyond the mark.
  constexpr auto EVERY = std::chrono::milliseconds(2);
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, EVERY, [this] { return done_; })) {
    if (SpillMap::resident_mapped() <= TRIM_ABOVE) continue;
    // All of it: a page the scan reads again comes back from the page
    // cache, and a page it no longer wants costs nothing to let go.
    const std::lock_guard maps(buf_.maps_);
    if (buf_.spill_) buf_.spill_->release(0, buf_.spill_->capacity());
    if (buf_.handed_) buf_.handed_->release(0, buf_.handed_length_);
  }
}

}  // namespace salvik
