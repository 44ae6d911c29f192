/*
 * Creates, fills, closes and renames files through the Win32 API, leaving an existing file
 * untouched. The handle lives as an integer from a successful create until close or the
 * destructor, with -1 for none. A taken name is told apart from other failures, whose error code
 * becomes text through system_reason.
 */
#include "engine/new_file.h"
#include "engine/system_error_win32.h"

namespace salvik {
namespace {

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

NewFile::~NewFile() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

NewFile::Created NewFile::create(const std::filesystem::path& path,
                                 std::string& error) {
  // CREATE_NEW fails on an existing name, and the share mode of 0 keeps others from opening the
  // file while this handle is open.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
      return Created::exists;
    error = system_reason(err);
    return Created::failed;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return Created::ok;
}

bool NewFile::write_all(ByteView data, std::string& error) {
  const uint8_t* p = data.data();
  uint64_t left = data.size();
  while (left > 0) {
    // WriteFile counts in 32 bits, so larger data goes in steps of at most 1 GiB: 2.5 GiB takes
    // steps of 1, 1 and 0.5.
    DWORD step = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), p, step, &written, nullptr)) {
      error = system_reason(GetLastError());
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

bool NewFile::close(std::string& error) {
  HANDLE h = as_handle(handle_);
  // Cleared first, so that the destructor does not close the handle a second time.
  handle_ = -1;
  if (!CloseHandle(h)) {
    error = system_reason(GetLastError());
    return false;
  }
  return true;
}

// With no flags set, a move to another volume fails too, as MOVEFILE_COPY_ALLOWED would be needed
// to copy the data.
NewFile::Created move_to_new_name(const std::filesystem::path& from,
                                  const std::filesystem::path& to,
                                  std::string& error) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return NewFile::Created::ok;
  DWORD err = GetLastError();
  if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
    return NewFile::Created::exists;
  error = system_reason(err);
  return NewFile::Created::failed;
}

}  // namespace salvik
