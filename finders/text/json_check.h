// The integrity test of JSON pieces.
#pragma once

#include "finders/common/finder_result.h"

namespace salvik {

/// True when `data` decodes as strict UTF-8 (no invalid, overlong or
/// truncated sequence, no encoded surrogate, nothing above U+10FFFF) and the
/// whole of it is one JSON text (RFC 8259) with only space, tab, LF or CR
/// around it. NaN, Infinity and -Infinity stand wherever a number may;
/// numbers of any size pass. Nesting costs heap memory, one byte a level,
/// never call stack, so no depth can crash it.
bool is_valid_json(ByteView data);

}  // namespace salvik
