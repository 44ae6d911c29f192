// A fragment source over an image held in memory, with the clusters that
// other files hold and the places where carved files begin set by the test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "finders/common/reassembly.h"

namespace salvik::test {

class MemoryFragmentSource final : public FragmentSource {
 public:
  MemoryFragmentSource(std::vector<uint8_t> image, uint64_t cluster_size,
                       uint64_t cluster_phase = 0)
      : image_(std::move(image)), size_(cluster_size), phase_(cluster_phase) {}

  /// Another file, carved whole, holds [begin, end).
  void hold(uint64_t begin, uint64_t end) { held_.push_back({begin, end}); }
  /// A carved file begins at `offset`.
  void file_begins(uint64_t offset) { starts_.insert(offset); }
  /// Reads of any byte in [begin, end) fail, as a bad sector's would.
  void unreadable(uint64_t begin, uint64_t end) {
    bad_.push_back({begin, end});
  }

  uint64_t cluster_size() const override { return size_; }
  uint64_t cluster_phase() const override { return phase_; }
  uint64_t size() const override { return image_.size(); }

  bool read(uint64_t offset, uint64_t length,
            std::vector<uint8_t>& out) override {
    ++reads;
    if (offset >= image_.size()) return true;
    const uint64_t end = std::min<uint64_t>(offset + length, image_.size());
    for (auto [b, e] : bad_)
      if (b < end && e > offset) return false;
    out.insert(out.end(), image_.begin() + static_cast<ptrdiff_t>(offset),
               image_.begin() + static_cast<ptrdiff_t>(end));
    return true;
  }

  bool is_free(uint64_t offset) const override {
    if (starts_.count(offset)) return false;
    for (auto [b, e] : held_)
      if (offset < e && offset + size_ > b) return false;
    return true;
  }

  std::optional<uint64_t> file_start_in(uint64_t from,
                                        uint64_t to) const override {
    for (auto it = starts_.upper_bound(from); it != starts_.end() && *it <= to;
         ++it)
      if (*it >= phase_ && (*it - phase_) % size_ == 0) return *it;
    return std::nullopt;
  }

  int reads = 0;

 private:
  std::vector<uint8_t> image_;
  uint64_t size_;
  uint64_t phase_;
  std::vector<std::pair<uint64_t, uint64_t>> held_;
  std::set<uint64_t> starts_;
  std::vector<std::pair<uint64_t, uint64_t>> bad_;
};

}  // namespace salvik::test
