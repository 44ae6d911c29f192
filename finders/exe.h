// Windows executables and libraries (PE): "MZ", the DOS stub and the PE
// headers, whose sections and tables state where the file ends.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// "MZ": follows e_lfanew to the "PE\0\0" signature and its section table;
/// the file ends at the furthest of the last section's raw-data end, the
/// certificate table's end (data directory 4, a file offset and a size) and
/// the COFF string table's end, each counted only within the exe row's
/// max_size from the match. not_a_file when the signature is wrong, when
/// e_lfanew lies beyond a DOS stub's reach, or when the section table or a
/// section's end lies beyond max_size; need_more until the end, and the
/// string table's size field, are in the buffer. Fields are little-endian.
FinderResult find_exe_end(ByteView buf, uint64_t idx);

/// Starts with "MZ".
CarveStatus exe_verdict(ByteView piece);

inline constexpr Kind EXE_KIND = {
    .row = {"exe", {"EXE/DLL Executables", "MZ"sv, ""sv, "exe", 300 * MiB}},
    .finder = find_exe_end,
    .check = exe_verdict,
};

}  // namespace salvik
