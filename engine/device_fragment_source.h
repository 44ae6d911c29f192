// The source read again by offset after the main pass, for reassembly: in
// whole aligned blocks (raw volumes read nothing else), giving up on a
// stretch that cannot be read and on every read once a stop is asked for.
// Reads that go on forward are merged: each is a round trip to the device
// (a system call, and under Wine far more), and the rules read a cluster
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/carved_map.h"
#include "engine/cluster_layout.h"
#include "engine/raw_device.h"
#include "engine/stop_event.h"
#include "finders/common/reassembly.h"

namespace salvik {

class DeviceFragmentSource final : public FragmentSource {
 public:
  /// `device` must be seekable; `size` is the number of bytes the main pass
  /// read. `map` is the carved map, which reassembled files are added to.
  DeviceFragmentSource(RawDevice& device, uint64_t size, ClusterLayout layout,
                       const CarvedMap& map, const StopEvent& stop);

  uint64_t cluster_size() const override { return layout_.size; }
  uint64_t cluster_phase() const override { return layout_.phase; }
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint64_t length,
            std::vector<uint8_t>& out) override;
  bool is_free(uint64_t offset) const override;
  std::optional<uint64_t> file_start_in(uint64_t from,
                                        uint64_t to) const override;

  /// Whether a read found the device gone.
  bool gone() const { return gone_; }

  /// Reads are aligned to this and made in blocks of a multiple of it.
  static constexpr uint64_t BLOCK = 4096;
  /// The most a read reaches ahead of what was asked for: a read that
  /// starts at most this far past the last one's end reads ahead twice as
  /// far as the last did, up to this; any other reads what was asked.
  static constexpr uint64_t MAX_AHEAD = 1 << 20;

 private:
  // One block-aligned read of `length` bytes at `offset` into `dst`, with
  // short answers read on; false on a failure. A failed read that was only
  // ahead of what was asked (`ahead`) does not mark the device gone: the
  // read asked for answers that.
  bool read_aligned(uint64_t offset, uint64_t length, uint8_t* dst,
                    bool ahead = false);
  // Brings [from, from + span) and maybe more ahead of it into the window,
  // `from` and `span` block-aligned; false when the part asked for cannot
  // be read.
  bool fill_window(uint64_t from, uint64_t span);

  RawDevice& device_;
  const uint64_t size_;
  const ClusterLayout layout_;
  const CarvedMap& map_;
  const StopEvent& stop_;
  bool gone_ = false;
  // The bytes last read, [window_from_, window_from_ + window_.size()).
  std::vector<uint8_t> window_;
  uint64_t window_from_ = 0;
  uint64_t ahead_ = 0;  // how far the last read reached past what was asked
};

}  // namespace salvik
