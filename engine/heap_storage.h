// The memory the scan's window lives in while it is small: one page-aligned
// block, with the zeros of the final sweep always room behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace salvik {

class HeapStorage {
 public:
  static constexpr size_t PAGE = 4096;

  /// A block of `capacity` bytes, and SWEEP_PADDING more behind them that
  /// capacity() does not count; an empty storage when memory is short.
  static HeapStorage allocate(uint64_t capacity);

  HeapStorage() = default;

  explicit operator bool() const { return block_ != nullptr; }
  uint8_t* data() const { return block_.get(); }
  uint64_t capacity() const { return capacity_; }

 private:
  struct Release {
    void operator()(uint8_t* p) const {
      ::operator delete[](p, std::align_val_t(PAGE));
    }
  };

  // Page-aligned: the system copies a read into aligned memory several
  // times faster than into the 16-byte-aligned blocks malloc hands out.
  std::unique_ptr<uint8_t[], Release> block_;
  uint64_t capacity_ = 0;
};

}  // namespace salvik
