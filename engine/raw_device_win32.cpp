// Windows source: a drive's raw volume "\\.\E:" opened for reading only,
// without the system cache, shared so that the mounted file system is not
// disturbed; an image file or a device path opened for reading as given.
#include "engine/raw_device.h"
#include "engine/system_error_win32.h"
// After windows.h, which it needs.
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>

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

// The length of a drive's volume, which its device tells, or of a file.
std::optional<uint64_t> length_of(HANDLE h, bool drive) {
  GET_LENGTH_INFORMATION info{};
  DWORD returned = 0;
  std::optional<uint64_t> device_length, file_length;
  if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info,
                      sizeof info, &returned, nullptr))
    device_length = static_cast<uint64_t>(info.Length.QuadPart);
  LARGE_INTEGER file_size{};
  if (GetFileSizeEx(h, &file_size))
    file_length = static_cast<uint64_t>(file_size.QuadPart);
  return source_length(drive, device_length, file_length);
}

class Win32Device final : public RawDevice {
 public:
  Win32Device(HANDLE h, bool unbuffered)
      : handle_(h),
        unbuffered_(unbuffered),
        size_(length_of(h, /*drive=*/unbuffered)) {}
  ~Win32Device() override { close(); }

  ReadResult read(uint8_t* dst, size_t count) override {
    ReadResult r = unbuffered_ ? read_through_block(pos_, dst, count)
                               : read_span(pos_, dst, count);
    pos_ += r.count;
    return r;
  }

  void skip(uint64_t count) override { pos_ += count; }
  bool seekable() const override { return true; }
  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    return unbuffered_ ? read_through_block(offset, dst, count)
                       : read_span(offset, dst, count);
  }
  void rewind(uint64_t count) override { pos_ -= count; }

  std::optional<uint64_t> size() const override { return size_; }

  void close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (bounce_) VirtualFree(bounce_, 0, MEM_RELEASE);
    bounce_ = nullptr;
    bounce_size_ = 0;
  }

 private:
  // Unbuffered reads want sector-aligned offsets, memory and lengths; the
  // scan's positions are not, so such reads go through an aligned block
  // that covers the stretch asked for.
  ReadResult read_through_block(uint64_t offset, uint8_t* dst, size_t count) {
    const uint64_t start = offset / SECTOR_ALIGN * SECTOR_ALIGN;
    const size_t lead = static_cast<size_t>(offset - start);
    count = std::min(count, MAX_READ - SECTOR_ALIGN);
    const size_t rounded =
        (lead + count + SECTOR_ALIGN - 1) / SECTOR_ALIGN * SECTOR_ALIGN;
    if (lead == 0 && rounded == count &&
        reinterpret_cast<uintptr_t>(dst) % SECTOR_ALIGN == 0)
      return read_span(offset, dst, count);
    if (bounce_size_ < rounded) {
      if (bounce_) VirtualFree(bounce_, 0, MEM_RELEASE);
      bounce_ = static_cast<uint8_t*>(VirtualAlloc(
          nullptr, rounded, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      bounce_size_ = bounce_ ? rounded : 0;
      if (!bounce_) return {ReadResult::Status::bad_data, 0, "Out of memory"};
    }
    ReadResult r = read_span(start, bounce_, rounded);
    if (r.status != ReadResult::Status::ok) return r;
    // The block's lead and aligned tail are not the caller's.
    r.count = r.count > lead ? std::min(r.count - lead, count) : 0;
    std::memcpy(dst, bounce_ + lead, r.count);
    return r;
  }

  // One ReadFile at `offset`, which leaves the position alone.
  ReadResult read_span(uint64_t offset, uint8_t* dst, size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // One call reads at most what a DWORD counts; the caller asks again.
    const DWORD asked = static_cast<DWORD>(std::min(count, MAX_READ));
    if (!ReadFile(handle_, dst, asked, &got, &at)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) return {ReadResult::Status::ok, 0, {}};
      return {device_gone(err) ? ReadResult::Status::gone
                               : ReadResult::Status::bad_data,
              0, system_reason(err)};
    }
    return {ReadResult::Status::ok, got, {}};
  }

  static constexpr size_t SECTOR_ALIGN = 4096;
  static constexpr size_t MAX_READ = size_t{1} << 30;  // aligned

  HANDLE handle_;
  bool unbuffered_;
  std::optional<uint64_t> size_;
  uint8_t* bounce_ = nullptr;
  size_t bounce_size_ = 0;
  uint64_t pos_ = 0;
};

}  // namespace

OpenResult open_plain_device(const std::string& path) {
  // A drive is read past the system cache, whose pages would only hold
  // bytes read once; a file is read as any file.
  const bool drive = names_a_drive(path);
  const std::wstring name = widen(drive ? raw_volume_path(path) : path);
  // The system would only say "Access is denied" of a folder.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (!drive && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {nullptr, "Is a directory"};
  HANDLE h = CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, drive ? FILE_FLAG_NO_BUFFERING : FILE_FLAG_SEQUENTIAL_SCAN,
      nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A drive's raw volume opens for administrators only: a user who is not
    // one is told how to get the rights, not just that they were refused.
    if (drive && err == ERROR_ACCESS_DENIED)
      return {nullptr, system_reason(err) +
                           " (reading a drive needs administrator rights: "
                           "start salvik-carve from a command prompt opened "
                           "with \"Run as administrator\")"};
    return {nullptr, system_reason(err)};
  }
  return {std::make_unique<Win32Device>(h, drive), {}};
}

}  // namespace salvik
