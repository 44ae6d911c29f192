#include "engine/new_file.h"
#include "engine/system_error_win32.h"

namespace salvik {
namespace {

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

NewFile::~NewFile() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

Status NewFile::create(const std::filesystem::path& path) {
  // Hidden, as a name that starts with a dot is elsewhere: Explorer shows
  // no half-written file; move_to_new_name shows it under its final name.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
      return Status::name_taken();
    return Status::failed(system_reason(err));
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return Status::success();
}

Status NewFile::write_all(ByteView data) {
  const uint8_t* p = data.data();
  uint64_t left = data.size();
  while (left > 0) {
    DWORD step = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), p, step, &written, nullptr))
      return Status::failed(system_reason(GetLastError()));
    p += written;
    left -= written;
  }
  return Status::success();
}

Status NewFile::close() {
  if (handle_ == -1) return Status::success();
  HANDLE h = as_handle(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return Status::failed(system_reason(GetLastError()));
  return Status::success();
}

Status move_to_new_name(const std::filesystem::path& from,
                        const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
    // Shown once it has its name; the file stays whole if this fails.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_HIDDEN))
      SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
    return Status::success();
  }
  DWORD err = GetLastError();
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
    return Status::name_taken();
  return Status::failed(system_reason(err));
}

}  // namespace salvik
