// The fixed sizes of a ZIP archive's records and the compression methods,
// which its end rule, check, records and reassembly all read.
#pragma once

#include <cstdint>

namespace salvik::zip_layout {

// Local file header: signature (4), version needed (2), flags (2), method
// (2), time and date (4), CRC-32 (4), sizes (4 + 4), name and extra field
// lengths (2 + 2); the name and the extra field follow.
constexpr uint64_t LOCAL_HEADER_SIZE = 30;
// Central directory header, before its name, extra field and comment.
constexpr uint64_t CENTRAL_HEADER_SIZE = 46;
// End of central directory record: signature (4), disk numbers (2 + 2),
// entry counts (2 + 2), directory size (4) and offset (4), comment length
// (2); the comment follows.
constexpr uint64_t END_RECORD_SIZE = 22;

// The compression methods read by code (APPNOTE 4.4.5).
constexpr uint16_t STORED = 0;
constexpr uint16_t DEFLATED = 8;

}  // namespace salvik::zip_layout
