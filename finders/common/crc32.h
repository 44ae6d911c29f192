// CRC-32 (the polynomial of zlib, ZIP, PNG, 7z and RAR) over a run of
// bytes, for the finders and checks that compare their formats' own CRCs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "finders/common/finder_result.h"

namespace salvik {

/// CRC-32 of the `len` bytes at `pos`; the caller has checked that they lie
/// inside `buf`.
uint32_t crc32_of(ByteView buf, uint64_t pos, uint64_t len);

/// `crc` carried on over the `len` bytes at `p`, as zlib's crc32() chains:
/// start from 0, and pass each answer back with the bytes that follow.
uint32_t crc32_more(uint32_t crc, const uint8_t* p, size_t len);

}  // namespace salvik
