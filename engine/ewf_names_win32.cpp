// Windows: names go to libewf's wide calls as UTF-16, with '\' between
// their parts, so that libewf opens them with CreateFileW as given.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <vector>

#include "engine/ewf_names.h"

namespace salvik {
namespace {

// libewf takes only '\' for a separator: "Z:/cards/card.E01" would be
// joined to the current folder.
std::wstring wide_name(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

}  // namespace

int open_ewf_segments(libewf_handle_t* handle, const std::string& first_segment,
                      libewf_error_t** error) {
  std::wstring first = wide_name(first_segment);
  wchar_t** names = nullptr;
  int count = 0;
  libewf_error_t* glob_error = nullptr;
  if (libewf_glob_wide(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN,
                       &names, &count, &glob_error) != 1 ||
      count == 0) {
    libewf_error_free(&glob_error);
    if (names) libewf_glob_wide_free(names, count, nullptr);
    std::vector<wchar_t*> alone{first.data()};
    return libewf_handle_open_wide(handle, alone.data(), 1, LIBEWF_OPEN_READ,
                                   error);
  }
  const int opened =
      libewf_handle_open_wide(handle, names, count, LIBEWF_OPEN_READ, error);
  libewf_glob_wide_free(names, count, nullptr);
  return opened;
}

}  // namespace salvik
