// Windows executables and libraries (PE): "MZ", the DOS stub and the PE
// headers, whose sections and tables state where the file ends.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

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

/// Reads the DOS header's e_lfanew, the "PE\0\0" signature and COFF file
/// header behind it, the optional header and the section table. Valid when
/// all of them lie inside `piece`, the optional header is a PE32 (10B) or
/// PE32+ (20B) one long enough to hold CheckSum (its offset 64), every
/// section with raw data (SizeOfRawData above 0) has all of it inside the
/// piece, so have the certificate table and the COFF symbol and string
/// tables the headers point to, and CheckSum, when not 0, equals the image
/// checksum of the piece: its 16-bit little-endian words, CheckSum taken as
/// zero, summed with end-around carry and folded to 16 bits, plus the piece's
/// length. Corrupted otherwise.
///
/// The checksum is what proves a piece whole: GNU ld writes it into every
/// image it links (so MinGW builds carry one), signing tools refresh it,
/// and Windows requires it of drivers and system DLLs. MSVC leaves it 0 in
/// ordinary programs, and such a file proves only its structure: a foreign
/// block written over a section's or a table's bytes keeps it valid. Being
/// a sum, the checksum is also blind to words moved within the file.
CarveStatus exe_verdict(ByteView piece);

inline constexpr Kind EXE_KIND = {
    .row = {"exe", {"EXE/DLL Executables", "MZ"sv, ""sv, "exe", 300 * MiB}},
    .finder = find_exe_end,
    .check = exe_verdict,
};

}  // namespace salvik
