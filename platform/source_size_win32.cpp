// Windows: an image file's length (the medium's, for a forensic image), or
// the capacity of the drive a drive text names, asked of its raw volume
// opened for reading only.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <filesystem>
#include <system_error>

#include "engine/raw_device.h"
#include "engine/utf8_path.h"
#include "platform/drive_letter.h"
#include "platform/source_size.h"

namespace salvik {

std::optional<uint64_t> source_size(const std::string& source) {
  if (std::optional<char> letter = source_drive_letter(source)) {
    wchar_t volume[] = L"\\\\.\\?:";
    volume[4] = static_cast<wchar_t>(*letter);
    HANDLE h =
        CreateFileW(volume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info,
                              sizeof info, &returned, nullptr);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return source_length(true, static_cast<uint64_t>(info.Length.QuadPart),
                         std::nullopt);
  }
  if (OpenResult opened = open_raw_device(source); opened.device)
    if (std::optional<uint64_t> size = opened.device->size()) return size;
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(utf8_path(source), ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace salvik
