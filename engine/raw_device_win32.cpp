// Windows source: the raw volume "\\.\E:" opened for reading only, without
// the system cache, shared so that the mounted file system is not disturbed.
#include <cstring>
#include <string>

#include "engine/raw_device.h"
#include "engine/system_error_win32.h"

namespace salvik {
namespace {

bool device_gone(DWORD err) {
  return err == ERROR_NOT_READY || err == ERROR_DEV_NOT_EXIST ||
         err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_NO_MEDIA_IN_DRIVE;
}

std::wstring widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

class Win32Device final : public RawDevice {
 public:
  explicit Win32Device(HANDLE h) : handle_(h) {}
  ~Win32Device() override { close(); }

  // Unbuffered reads want sector-aligned memory and lengths; the scan's
  // buffer positions are not, so such reads go through an aligned block.
  ReadResult read(uint8_t* dst, size_t count) override {
    const bool aligned = reinterpret_cast<uintptr_t>(dst) % SECTOR_ALIGN == 0 &&
                         count % SECTOR_ALIGN == 0;
    if (aligned) return read_aligned(dst, count);
    const size_t rounded =
        (count + SECTOR_ALIGN - 1) / SECTOR_ALIGN * SECTOR_ALIGN;
    if (bounce_size_ < rounded) {
      if (bounce_) VirtualFree(bounce_, 0, MEM_RELEASE);
      bounce_ = static_cast<uint8_t*>(VirtualAlloc(
          nullptr, rounded, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      bounce_size_ = bounce_ ? rounded : 0;
      if (!bounce_) return {ReadResult::Status::bad_data, 0, "Out of memory"};
    }
    ReadResult r = read_aligned(bounce_, rounded);
    if (r.status != ReadResult::Status::ok) return r;
    // A longer answer than asked (the aligned tail) is given back.
    if (r.count > count) {
      pos_ -= r.count - count;
      r.count = count;
    }
    std::memcpy(dst, bounce_, r.count);
    return r;
  }

  ReadResult read_aligned(uint8_t* dst, size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(pos_ & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos_ >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, dst, static_cast<DWORD>(count), &got, &at)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) return {ReadResult::Status::ok, 0, {}};
      return {device_gone(err) ? ReadResult::Status::gone
                               : ReadResult::Status::bad_data,
              0, system_reason(err)};
    }
    pos_ += got;
    return {ReadResult::Status::ok, got, {}};
  }

  void skip(uint64_t count) override { pos_ += count; }
  bool seekable() const override { return true; }
  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    const uint64_t kept = pos_;
    pos_ = offset;
    ReadResult r = read(dst, count);
    pos_ = kept;
    return r;
  }
  void rewind(uint64_t count) override { pos_ -= count; }

  void close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (bounce_) VirtualFree(bounce_, 0, MEM_RELEASE);
    bounce_ = nullptr;
    bounce_size_ = 0;
  }

 private:
  static constexpr size_t SECTOR_ALIGN = 4096;

  HANDLE handle_;
  uint8_t* bounce_ = nullptr;
  size_t bounce_size_ = 0;
  uint64_t pos_ = 0;
};

}  // namespace

OpenResult open_plain_device(const std::string& path) {
  const std::wstring volume = widen(raw_volume_path(path));
  HANDLE h = CreateFileW(volume.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {nullptr, system_reason(GetLastError())};
  return {std::make_unique<Win32Device>(h), {}};
}

}  // namespace salvik
