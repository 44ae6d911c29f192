// CRC-32 (the polynomial of zlib, 7z and RAR) over a run of buffer bytes,
// for the archive finders that check their own header CRCs.
#pragma once

#include <cstdint>

#include "finders/finder_result.h"

namespace salvik {

/// CRC-32 of the `len` bytes at `pos`; the caller has checked that they lie
/// inside `buf`.
uint32_t crc32_of(ByteView buf, uint64_t pos, uint64_t len);

}  // namespace salvik
