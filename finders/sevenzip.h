// Where a 7z archive ends, from the 32-byte start header that opens it.
//
// The start header is the 6-byte signature, 2 version bytes, the CRC-32 of
// the next 20 bytes, the offset of the next (end) header counted from byte
// 32, its size and its CRC; fields are little-endian. The archive ends
// right after that next header, at 32 + offset + size.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// "7z" BC AF 27 1C: need_more while the 32 bytes of the start header are
/// not in the buffer; not_a_file when its CRC-32 (over bytes 12 to 31) does
/// not match or the end it states lies beyond the 7z row's max_size from
/// the match; need_more until that end is in the buffer; then located over
/// [`idx`, `idx` + 32 + offset + size).
FinderResult find_7z_end(ByteView buf, uint64_t idx);

/// Valid when find_7z_end locates `piece` whole from its first byte and
/// libarchive reads every entry to its end (read_archive in
/// archive_check.h): the end header, its CRC, each folder's decompression
/// and each file's CRC. Unverifiable when the end header or an entry's data
/// is encrypted; an archive of no entries is valid. Corrupted otherwise,
/// including entries whose coder libarchive lacks.
CarveStatus sevenzip_verdict(ByteView piece);

inline constexpr Kind SEVENZIP_KIND = {
    .row = {"7z",
            {"7z Archives", "7z\xBC\xAF\x27\x1C"sv, ""sv, "7z", 200 * MiB}},
    .finder = find_7z_end,
    .check = sevenzip_verdict,
};

}  // namespace salvik
