// Strict UTF-8, as the Unicode standard's table of well-formed byte
// sequences (chapter 3) allows it: no overlong form, no encoded surrogate,
// nothing above U+10FFFF.
#pragma once

#include <cstdint>

#include "finders/common/finder_result.h"

namespace salvik {

enum class Utf8Sequence { valid, invalid, cut };

/// The sequence whose lead byte (80 or above) is at `pos`; `length` is set
/// to its length when it is valid. `cut` when the buffer ends inside it. A
/// library validator would not tell a sequence cut by the buffer's end from
/// a broken one, which the script finder needs.
Utf8Sequence utf8_sequence(ByteView buf, uint64_t pos, uint64_t& length);

/// True when the whole of `data` is strict UTF-8.
bool is_strict_utf8(ByteView data);

}  // namespace salvik
