// Where a script (Python, batch) ends: where its text stops.
//
// Text is UTF-8 (strict: no overlong form, no surrogate, nothing above
// U+10FFFF) without control bytes other than tab 09, LF 0A, FF 0C and CR 0D;
// DEL 7F counts as a control byte. The first byte that breaks this ends the
// text, and so does the row's max_size from the match.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// The text from `idx` on, up to `idx` + `max_size`. When it stops at a NUL
/// (the zeros behind a file on a clean drive), located up to that NUL.
/// Otherwise what stopped it is noise that may begin with a few bytes that
/// pass as text, or the text ran to `max_size`: located up to just past its
/// last LF (which ends a CR LF too). not_a_file when the text holds no line
/// break at all before its stop, NUL or other. need_more while the text,
/// or a UTF-8 sequence in it, runs on to the buffer's end short of
/// `max_size`.
FinderResult find_script_end(ByteView buf, uint64_t idx, uint64_t max_size);

/// `find_script_end` with the py row's max_size, for "#!/usr/bin/env python".
FinderResult find_py_end(ByteView buf, uint64_t idx);

/// `find_script_end` with the bat row's max_size, for "@echo off".
FinderResult find_bat_end(ByteView buf, uint64_t idx);

inline constexpr Kind PY_KIND = {
    .row = {"py",
            {"Python Scripts", "#!/usr/bin/env python"sv, ""sv, "py", 2 * MiB}},
    .finder = find_py_end,
    .check = unverifiable,  // text has no structure to check
};

inline constexpr Kind BAT_KIND = {
    .row = {"bat",
            {"Batch Scripts (.bat)", "@echo off"sv, ""sv, "bat", 1 * MiB}},
    .finder = find_bat_end,
    .check = unverifiable,  // text has no structure to check
};

}  // namespace salvik
