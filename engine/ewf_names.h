// libewf's calls that take file names, each system's way: libewf's narrow
// calls pass the bytes on to the system, which on Windows reads them in its
// code page and leaves "Z:/cards/card.E01" relative to the current folder.
// A header of ewf_device_libewf.cpp's alone.
#pragma once

#include <libewf.h>

#include <string>

namespace salvik {

/// Opens into `handle`, for reading, every segment of the image whose first
/// segment is `first_segment` (UTF-8): those libewf finds by name, or the
/// file alone when its name is not one libewf knows. 1 on success, as
/// libewf answers; otherwise `error` says why.
int open_ewf_segments(libewf_handle_t* handle, const std::string& first_segment,
                      libewf_error_t** error);

}  // namespace salvik
