// Expert Witness images through libewf. libewf answers a read of a chunk
// whose checksum fails with the bytes it has and notes the chunk in its
// list of checksum errors; this device turns every read that touches a
// noted chunk into a failed read, as a disk does at a bad sector.
#include <libewf.h>

#include <algorithm>
#include <cstring>

#include "engine/ewf_device.h"
#include "engine/ewf_names.h"

namespace salvik {
namespace {

// The root cause libewf gives for `error`, which it is given back to free:
// the first line of its backtrace, the call that failed deepest.
std::string take_reason(libewf_error_t*& error) {
  if (!error) return "libewf gave no reason";
  char text[2048] = {};
  std::string reason;
  if (libewf_error_backtrace_sprint(error, text, sizeof text) > 0 ||
      libewf_error_sprint(error, text, sizeof text) > 0) {
    reason = text;
    reason = reason.substr(0, reason.find('\n'));
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\r'))
      reason.pop_back();
  }
  libewf_error_free(&error);
  return reason.empty() ? "libewf gave no reason" : reason;
}

class EwfDevice final : public RawDevice {
 public:
  EwfDevice(libewf_handle_t* handle, uint64_t media_size,
            uint32_t bytes_per_sector)
      : handle_(handle),
        media_size_(media_size),
        bytes_per_sector_(bytes_per_sector) {}
  ~EwfDevice() override { close(); }

  ReadResult read(uint8_t* dst, size_t count) override {
    ReadResult r = read_at(pos_, dst, count);
    pos_ += r.count;
    return r;
  }

  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    if (!handle_) return {ReadResult::Status::gone, 0, "the image is closed"};
    if (offset >= media_size_) return {ReadResult::Status::ok, 0, {}};
    count =
        static_cast<size_t>(std::min<uint64_t>(count, media_size_ - offset));
    libewf_error_t* error = nullptr;
    ssize_t got = libewf_handle_read_random(
        handle_, dst, count, static_cast<off64_t>(offset), &error);
    if (got < 0)
      return {ReadResult::Status::bad_data, 0,
              "libewf cannot read the chunk: " + take_reason(error)};
    if (std::string why = failed_chunk_in(offset, static_cast<uint64_t>(got));
        !why.empty())
      return {ReadResult::Status::bad_data, 0, why};
    return {ReadResult::Status::ok, static_cast<size_t>(got), {}};
  }

  void skip(uint64_t count) override { pos_ += count; }
  bool seekable() const override { return true; }
  void rewind(uint64_t count) override { pos_ -= count; }

  void close() override {
    if (!handle_) return;
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
    handle_ = nullptr;
  }

  std::optional<uint64_t> size() const override { return media_size_; }

 private:
  // Why the bytes [offset, offset + length) cannot be trusted, or empty:
  // libewf lists every chunk it found damaged, in sectors, once it has read
  // it, so a chunk read before and cached is still found here.
  std::string failed_chunk_in(uint64_t offset, uint64_t length) {
    uint32_t failed = 0;
    if (length == 0 || libewf_handle_get_number_of_checksum_errors(
                           handle_, &failed, nullptr) != 1)
      return {};
    for (uint32_t i = 0; i < failed; ++i) {
      uint64_t first = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &first, &sectors,
                                           nullptr) != 1)
        continue;
      const uint64_t begin = first * bytes_per_sector_;
      const uint64_t end = (first + sectors) * bytes_per_sector_;
      if (begin < offset + length && offset < end)
        return "the image's data for media bytes " + std::to_string(begin) +
               " to " + std::to_string(end) +
               " fails its checksum or is missing";
    }
    return {};
  }

  libewf_handle_t* handle_;
  uint64_t media_size_;
  uint32_t bytes_per_sector_;
  uint64_t pos_ = 0;
};

}  // namespace

bool ewf_supported() { return true; }

OpenResult open_ewf_device(const std::string& first_segment) {
  libewf_handle_t* handle = nullptr;
  libewf_error_t* error = nullptr;
  if (libewf_handle_initialize(&handle, &error) != 1)
    return {nullptr, "libewf cannot start: " + take_reason(error)};
  auto fail = [&](const char* what) {
    std::string reason = what + take_reason(error);
    libewf_handle_close(handle, nullptr);
    libewf_handle_free(&handle, nullptr);
    return OpenResult{nullptr, reason};
  };
  if (open_ewf_segments(handle, first_segment, &error) != 1)
    return fail("not a readable Expert Witness image: ");
  size64_t media_size = 0;
  uint32_t bytes_per_sector = 0;
  if (libewf_handle_get_media_size(handle, &media_size, &error) != 1)
    return fail("the image does not tell its media size: ");
  if (libewf_handle_get_bytes_per_sector(handle, &bytes_per_sector, &error) !=
          1 ||
      bytes_per_sector == 0)
    return fail("the image does not tell its sector size: ");
  return {std::make_unique<EwfDevice>(handle, media_size, bytes_per_sector),
          {}};
}

}  // namespace salvik
