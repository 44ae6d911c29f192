// The start header of a 7z archive, which its finder and its reassembly
// read: the signature and version, the CRC of the 20 bytes behind it, and
// those bytes (where the end header lies from the start header's end, its
// size and its CRC). Fields are little-endian.
#pragma once

#include <cstdint>

namespace salvik::sevenzip_layout {

constexpr uint64_t START_HEADER = 32;
constexpr uint64_t CRC_AT = 8;           // the start header's own CRC
constexpr uint64_t NEXT_OFFSET_AT = 12;  // the 20 bytes the CRC covers
constexpr uint64_t NEXT_SIZE_AT = 20;
constexpr uint64_t NEXT_CRC_AT = 28;

}  // namespace salvik::sevenzip_layout
