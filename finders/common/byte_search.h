// Substring searches over scan buffers. Footers are searched in binary data
// where their first byte ("%", "<", "P", FF) is common, so a search that
// stops at every occurrence of the first byte crawls; these check the first
// and the last byte of the needle for 32 positions at a time instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/finder_result.h"

namespace salvik {

/// First position p >= from where the bytes of `needle` (not empty) occur
/// in `buf` exactly; buf.size() when there is none.
uint64_t find_bytes(ByteView buf, uint64_t from, std::string_view needle);

/// First position p >= from where `needle` (not empty) occurs in `buf`,
/// comparing ASCII letters without regard to case and every other byte
/// exactly; buf.size() when there is none.
uint64_t find_ignoring_case(ByteView buf, uint64_t from,
                            std::string_view needle);

}  // namespace salvik
