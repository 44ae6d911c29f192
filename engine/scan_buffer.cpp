#include "engine/scan_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/new_file.h"
#include "engine/status.h"
#include "engine/window_hook.h"

namespace salvik {

static_assert(WINDOW_IN_MEMORY % HeapStorage::PAGE == 0 &&
              SWEEP_PADDING % HeapStorage::PAGE == 0);

ScanBuffer::ScanBuffer(std::filesystem::path spill_folder,
                       uint64_t memory_limit)
    : spill_folder_(std::move(spill_folder)), memory_limit_(memory_limit) {}

uint8_t* ScanBuffer::base() const {
  return spill_ ? spill_->data() - handed_length() : heap_.data();
}

const uint8_t* ScanBuffer::data() const {
  const MutexLock lock(maps_);
  return base() + begin_;
}

bool ScanBuffer::in_scratch_file() const {
  const MutexLock lock(maps_);
  return spill_ != nullptr;
}

Room ScanBuffer::room(uint64_t count) {
  const MutexLock lock(maps_);
  const uint64_t needed = size_ + count;
  if (spill_) {
    if (needed <= WINDOW_IN_MEMORY / 2 && !move_to_heap(count)) {
      // back in memory
    } else if (begin_ + needed > capacity_) {
      // The file follows the stream: its front is given back as it is
      // dropped, so it grows without the held bytes ever moving.
      // By a quarter at a time: the file's room is taken on the output drive.
      // A grown mapping would no longer follow the pages of a piece handed
      // over that the window still reaches into: then the window moves.
      if (handed_) {
        if (const std::optional<NoRoom> why = move_to_spill(count)) {
          if (move_to_heap(count)) return {nullptr, *why};
        }
      } else if (spill_->grow(
                     std::max(capacity_ + capacity_ / 4, begin_ + needed))) {
        capacity_ = spill_->capacity();
      } else if (move_to_heap(count)) {
        return {nullptr, NoRoom::scratch_full};
      }
    }
  } else if (begin_ + needed > capacity_ || (capacity_ > 4 * INITIAL_CAPACITY &&
                                             needed <= INITIAL_CAPACITY / 2)) {
    std::optional<NoRoom> spill_failed;
    if (needed > WINDOW_IN_MEMORY && !spill_folder_.empty())
      spill_failed = move_to_spill(count);
    if (!spill_) {
      if (const std::optional<NoRoom> why = move_to_heap(count))
        return {nullptr, spill_failed.value_or(*why)};
    }
  }
  if (spill_) {
    uint8_t* staging = spill_->staging(count);
    if (!staging) return {nullptr, NoRoom::memory_short};
    return {staging};
  }
  return {base() + begin_ + size_};
}

ByteView ScanBuffer::view_with_zeros(uint64_t zeros) {
  // The held bytes may move. Without room, whatever the reason, they stay
  // where they are, and the padding that every storage keeps behind its
  // capacity takes the zeros.
  room(zeros);
  const MutexLock lock(maps_);
  uint8_t* end = base() + begin_ + size_;
  std::memset(end, 0, zeros);
  return {end - size_, size_ + zeros};
}

void ScanBuffer::commit(uint64_t count) {
  const uint8_t* staged = nullptr;
  {
    const MutexLock lock(maps_);
    if (spill_ && count > 0) {
      spill_->commit_staged(begin_ + size_ - handed_length(), count);
      staged = spill_->staged();
    }
    size_ += count;
  }
  // Outside the lock: the hook may wait on threads of its own.
  if (staged && hook_) hook_->appended(ByteView(staged, count));
}

// Fresh heap storage fitted to the held bytes and `count` more, placed so
// that the room starts on a page boundary. Grown for a file that pended,
// the storage shrinks back once it has been written.
std::optional<NoRoom> ScanBuffer::move_to_heap(uint64_t count) {
  front_lost();
  const uint64_t lead = (PAGE - size_ % PAGE) % PAGE;
  if (!spill_ && lead + size_ + count <= capacity_ &&
      !(capacity_ > 4 * INITIAL_CAPACITY &&
        size_ + count <= INITIAL_CAPACITY / 2)) {
    std::memmove(heap_.data() + lead, heap_.data() + begin_, size_);
    begin_ = lead;
    return std::nullopt;
  }
  uint64_t fitted = INITIAL_CAPACITY;
  while (fitted < lead + size_ + count) fitted *= 2;
  if (lead + size_ + count > memory_limit_) return NoRoom::over_limit;
  fitted = std::min(fitted, std::max(memory_limit_, INITIAL_CAPACITY));
  HeapStorage fresh = HeapStorage::allocate(fitted);
  if (!fresh) return NoRoom::memory_short;
  if (size_ > 0) std::memcpy(fresh.data() + lead, base() + begin_, size_);
  heap_ = std::move(fresh);
  spill_.reset();
  handed_.reset();
  capacity_ = fitted;
  begin_ = lead;
  return std::nullopt;
}

// The held bytes go to the front of the file, so that the pending piece
// they begin with starts it and may become its file (hand_over); reads
// land in the staging room, so the room need not start a page.
std::optional<NoRoom> ScanBuffer::move_to_spill(uint64_t count) {
  bool made = false;
  const ByteView held(base() + begin_, size_);
  std::unique_ptr<ScratchStorage> spill = ScratchStorage::create(
      spill_folder_, size_ + count + WINDOW_IN_MEMORY, held, made);
  if (!spill) return made ? NoRoom::scratch_full : NoRoom::scratch_not_made;
  // The window's front is the earliest pending piece's start: the hook
  // follows its bytes from here on.
  if (hook_) hook_->front_starts_file(held);
  spill_ = std::move(spill);
  heap_ = HeapStorage();
  handed_.reset();
  capacity_ = spill_->capacity();
  begin_ = 0;
  return std::nullopt;
}

void ScanBuffer::drop_front(uint64_t count) {
  // The front moves: what was followed is no piece's start any more.
  if (count > 0) front_lost();
  const MutexLock lock(maps_);
  if (spill_) {
    // Only the scratch file's room is given back: a piece handed over
    // keeps every byte.
    const uint64_t from = std::max(begin_, handed_length());
    if (begin_ + count > from)
      spill_->discard(from - handed_length(), begin_ + count - from);
  }
  begin_ += count;
  size_ -= count;
  if (handed_ && begin_ >= handed_length()) let_go_of_handed();
}

void ScanBuffer::let_go_of_handed() {
  const uint64_t length = handed_length();
  handed_.reset();
  begin_ -= length;
  capacity_ -= length;
}

void ScanBuffer::release_cold(uint64_t keep) {
  const MutexLock lock(maps_);
  if (spill_ && size_ > keep) release_range(begin_, size_ - keep);
}

void ScanBuffer::release_range(uint64_t from, uint64_t length) {
  const uint64_t handed = handed_length();
  if (from < handed) {
    const uint64_t in_handed = std::min(length, handed - from);
    handed_->release(from, in_handed);
    from += in_handed;
    length -= in_handed;
  }
  if (length > 0) spill_->release(from - handed, length);
}

void ScanBuffer::release_all() {
  const MutexLock lock(maps_);
  if (spill_) spill_->release_all();
  if (handed_) handed_->release_all();
}

uint64_t ScanBuffer::copy_out(ByteView held, NewFile& target) {
  const MutexLock lock(maps_);
  if (!spill_) return 0;
  const uint64_t handed = handed_length();
  uint64_t from = static_cast<uint64_t>(held.data() - base());
  uint64_t copied = 0;
  if (from < handed) {
    const uint64_t in_handed = std::min(held.size(), handed - from);
    copied = handed_->copy_to(target, from, in_handed);
    if (copied < in_handed) return copied;
    from += copied;
  }
  if (copied == held.size()) return copied;
  return copied + spill_->copy_to(target, from - handed, held.size() - copied);
}

void ScanBuffer::release(ByteView held) {
  const MutexLock lock(maps_);
  if (spill_)
    release_range(static_cast<uint64_t>(held.data() - base()), held.size());
}

HandOver ScanBuffer::hand_over(ByteView held,
                               const std::filesystem::path& name) {
  const MutexLock lock(maps_);
  if (!spill_) return HandOver::not_possible;
  if (!handed_) {
    front_lost();
    if (begin_ != 0 || held.data() != spill_->data() || held.size() > size_)
      return HandOver::not_possible;
    // The zeros of view_with_zeros() are shown behind the held bytes too.
    handed_ = HandedPiece::split(*spill_, held.size(), size_ + SWEEP_PADDING);
    if (!handed_) return HandOver::not_possible;
    capacity_ = handed_->mapped() + spill_->capacity();
  } else if (held.data() != handed_->data() || held.size() != handed_->size()) {
    return HandOver::not_possible;
  }
  // A refusal leaves the piece to be copied out, which tells its reason
  // if it fails too.
  const Status linked = handed_->link(name);
  if (linked.ok()) return HandOver::done;
  if (linked.is_name_taken()) return HandOver::name_taken;
  return HandOver::not_possible;
}

void ScanBuffer::front_lost() {
  if (hook_) hook_->front_lost();
}

}  // namespace salvik
