// The JPEG marker bytes that the end rule, the scan and the reassembly read:
// a marker is FF followed by its code.
#pragma once

#include <cstdint>

namespace salvik::jpeg_markers {

constexpr uint8_t MARKER = 0xFF;
constexpr uint8_t SOI = 0xD8;  // start of image
constexpr uint8_t EOI = 0xD9;  // end of image
constexpr uint8_t SOS = 0xDA;  // start of scan: entropy-coded data follows

}  // namespace salvik::jpeg_markers
