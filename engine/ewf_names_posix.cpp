// POSIX: names are bytes, which libewf's narrow calls take as they are.
#include <vector>

#include "engine/ewf_names.h"

namespace salvik {

int open_ewf_segments(libewf_handle_t* handle, const std::string& first_segment,
                      libewf_error_t** error) {
  char** names = nullptr;
  int count = 0;
  libewf_error_t* glob_error = nullptr;
  // The search has an error of its own: when it fails and the open below succeeds, the caller's
  // `error` stays untouched.
  if (libewf_glob(first_segment.c_str(), first_segment.size(),
                  LIBEWF_FORMAT_UNKNOWN, &names, &count, &glob_error) != 1 ||
      count == 0) {
    libewf_error_free(&glob_error);
    if (names) libewf_glob_free(names, count, nullptr);
    // The cast only fits libewf's parameter type; the pointer borrows from `first_segment`, which
    // outlives the call.
    std::vector<char*> alone{const_cast<char*>(first_segment.c_str())};
    return libewf_handle_open(handle, alone.data(), 1, LIBEWF_OPEN_READ, error);
  }
  const int opened =
      libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, error);
  // Freed only now, since the open reads the names.
  libewf_glob_free(names, count, nullptr);
  return opened;
}

}  // namespace salvik
