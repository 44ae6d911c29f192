#include "engine/split_raw_device.h"

#include <algorithm>

#include "engine/image_formats.h"

namespace salvik {
namespace {

class SplitRawDevice final : public RawDevice {
 public:
  SplitRawDevice(std::vector<std::string> paths, std::vector<uint64_t> sizes,
                 DeviceOpener open_segment)
      : paths_(std::move(paths)), open_segment_(std::move(open_segment)) {
    starts_.reserve(sizes.size());
    for (uint64_t size : sizes) {
      starts_.push_back(total_);
      total_ += size;
    }
  }
  ~SplitRawDevice() override { close(); }

  ReadResult read(uint8_t* dst, size_t count) override {
    ReadResult r = read_at(pos_, dst, count);
    pos_ += r.count;
    return r;
  }

  // A read that meets the end of a segment goes on into the next one, so
  // that the reads, and what the scan makes of them, are those of the
  // image in one piece.
  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    size_t done = 0;
    while (done < count && offset + done < total_) {
      const uint64_t at = offset + done;
      const size_t index = static_cast<size_t>(
          std::upper_bound(starts_.begin(), starts_.end(), at) -
          starts_.begin() - 1);
      const uint64_t segment_end =
          index + 1 < starts_.size() ? starts_[index + 1] : total_;
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(count - done, segment_end - at));
      ReadResult r = read_segment(index, at - starts_[index], dst + done, want);
      // What was read before a failure is given now; the failure comes
      // again with the next read, which starts where it lies.
      if (r.status != ReadResult::Status::ok || r.count == 0) {
        if (done > 0) break;
        if (r.status == ReadResult::Status::ok)
          return {ReadResult::Status::bad_data, 0,
                  paths_[index] + " is shorter than when it was opened"};
        r.error += " (in " + paths_[index] + ")";
        return r;
      }
      done += r.count;
    }
    return {ReadResult::Status::ok, done, {}};
  }

  void skip(uint64_t count) override { pos_ += count; }
  bool seekable() const override { return true; }
  void rewind(uint64_t count) override { pos_ -= count; }

  void close() override {
    if (open_) open_->close();
    open_.reset();
  }

  std::optional<uint64_t> size() const override { return total_; }

 private:
  ReadResult read_segment(size_t index, uint64_t offset, uint8_t* dst,
                          size_t count) {
    if (!open_ || open_index_ != index) {
      close();
      OpenResult opened = open_segment_(paths_[index]);
      if (!opened.device)
        return {ReadResult::Status::bad_data, 0,
                "Cannot open " + paths_[index] + ": " + opened.error};
      open_ = std::move(opened.device);
      open_index_ = index;
    }
    return open_->read_at(offset, dst, count);
  }

  std::vector<std::string> paths_;
  DeviceOpener open_segment_;
  std::vector<uint64_t> starts_;  // each segment's first offset
  uint64_t total_ = 0;
  uint64_t pos_ = 0;
  std::unique_ptr<RawDevice> open_;  // the one segment kept open
  size_t open_index_ = 0;
};

}  // namespace

OpenResult open_split_raw_device(std::vector<std::string> segment_paths,
                                 const DeviceOpener& open_segment) {
  std::vector<uint64_t> sizes;
  for (const std::string& path : segment_paths) {
    OpenResult opened = open_segment(path);
    if (!opened.device)
      return {nullptr, "Cannot open segment " + path + ": " + opened.error};
    std::optional<uint64_t> size = opened.device->size();
    if (!size || !opened.device->seekable())
      return {nullptr, "segment " + path +
                           " does not tell its length; a split image is "
                           "read from files"};
    sizes.push_back(*size);
  }
  return {std::make_unique<SplitRawDevice>(std::move(segment_paths),
                                           std::move(sizes), open_segment),
          {}};
}

std::vector<std::string> split_segments_from(
    const std::string& path,
    const std::function<bool(const std::string&)>& exists) {
  std::optional<SplitName> name = split_name_of(path);
  if (!name || name->number != 1) return {};
  std::vector<std::string> segments{path};
  for (uint32_t n = 2;; ++n) {
    std::string next = split_segment_path(*name, n);
    if (!exists(next)) break;
    segments.push_back(std::move(next));
  }
  return segments;
}

}  // namespace salvik
