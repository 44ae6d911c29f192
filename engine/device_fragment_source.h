// The source read again by offset after the main pass, for reassembly: in
// whole aligned blocks (raw volumes read nothing else), giving up on a
// stretch that cannot be read and on every read once a stop is asked for.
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

 private:
  // One block-aligned read of `length` bytes at `offset` into `dst`, with
  // short answers read on; false on a failure.
  bool read_aligned(uint64_t offset, uint64_t length, uint8_t* dst);

  RawDevice& device_;
  const uint64_t size_;
  const ClusterLayout layout_;
  const CarvedMap& map_;
  const StopEvent& stop_;
  bool gone_ = false;
  std::vector<uint8_t> block_;
};

}  // namespace salvik
