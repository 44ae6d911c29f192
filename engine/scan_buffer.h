// The scan's window onto the stream: bytes are appended at its end and
// dropped from its front, without zero-filling what a read will overwrite
// and without moving the kept bytes on every round.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/finder_result.h"

namespace salvik {

class ScanBuffer {
 public:
  ByteView view() const { return {data_.get() + begin_, size_}; }
  uint64_t size() const { return size_; }
  const uint8_t* data() const { return data_.get() + begin_; }

  /// Room for `count` more bytes at the end, valid until the next call.
  /// The kept bytes move to the front only when the room is not there,
  /// so a round costs one move of the kept tail every few rounds at most.
  uint8_t* room(uint64_t count) {
    if (begin_ + size_ + count > capacity_ || oversized(count)) {
      // Placed so that the room starts on a page boundary.
      const uint64_t lead = (PAGE - size_ % PAGE) % PAGE;
      if (lead + size_ + count <= capacity_ && !oversized(count)) {
        std::memmove(data_.get() + lead, data_.get() + begin_, size_);
      } else {
        // Grown for a file that pended, the storage shrinks back once it
        // has been written, so the memory it held is given back.
        uint64_t fitted = INITIAL_CAPACITY;
        while (fitted < lead + size_ + count) fitted *= 2;
        Storage fresh(static_cast<uint8_t*>(
            ::operator new[](fitted, std::align_val_t(PAGE))));
        if (size_ > 0)
          std::memcpy(fresh.get() + lead, data_.get() + begin_, size_);
        data_ = std::move(fresh);
        capacity_ = fitted;
      }
      begin_ = lead;
    }
    return data_.get() + begin_ + size_;
  }
  /// The first `count` bytes of the room now hold stream bytes.
  void commit(uint64_t count) { size_ += count; }
  /// Drops the first `count` bytes.
  void drop_front(uint64_t count) {
    begin_ += count;
    size_ -= count;
  }

 private:
  static constexpr uint64_t INITIAL_CAPACITY = 4 * 1048576;

  bool oversized(uint64_t count) const {
    return capacity_ > 4 * INITIAL_CAPACITY &&
           size_ + count <= INITIAL_CAPACITY / 2;
  }

  // Page-aligned: the system copies a read into aligned memory several
  // times faster than into the 16-byte-aligned blocks malloc hands out.
  struct Release {
    void operator()(uint8_t* p) const {
      ::operator delete[](p, std::align_val_t(PAGE));
    }
  };
  using Storage = std::unique_ptr<uint8_t[], Release>;
  static constexpr size_t PAGE = 4096;

  Storage data_;
  uint64_t begin_ = 0;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace salvik
