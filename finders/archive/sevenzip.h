// Where a 7z archive ends, from the 32-byte start header that opens it.
//
// The start header is the 6-byte signature, 2 version bytes, the CRC-32 of
// the next 20 bytes, the offset of the next (end) header counted from byte
// 32, its size and its CRC; fields are little-endian. The archive ends
// right after that next header, at 32 + offset + size.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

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

/// Puts an archive split in two back together by its own map. The start
/// header (the first 32 bytes, in the first piece) gives the end header's
/// place, size and CRC-32; the end header is looked for at that place moved
/// on by 0, 1, 2 ... MAX_GAP_CLUSTERS clusters, two bytes read in each free
/// cluster and its CRC tested only where they can open one. Found in place,
/// the archive shows no break. Found moved by a gap g, the first piece ends
/// at a cluster start b, after its first cluster and before the end header,
/// that the clusters other files hold bound from both sides; each b is
/// tried, nearest those bounds first, as the join of [start, b) and
/// [b + g, ...) judged by sevenzip_verdict, at most MAX_TRIALS of them over
/// all gaps (a nearer copy of the end header whose joins all fail is passed
/// over). An accepted join proves: the start header's CRC, the end header's
/// CRC at its moved place (so the gap), and libarchive decoding every
/// folder, the encoded header's too, to its stated size and matching every
/// member's CRC-32; 7-Zip records no CRC of packed bytes, so a wrong b is
/// caught through the members whose unpacked bytes it changes. It cannot
/// tell a join whose wrong bytes all lie where no decoder reads (the last
/// bytes of an LZMA stream, which hold no data) and equal the archive's
/// elsewhere. When the end header is nowhere, answers broken_at the first
/// cluster start in the archive's stretch where another carved file
/// begins, no_break when there is none; when it was found but no join
/// holds, broken_at the smallest first piece the bounds allow. Two pieces;
/// an end header that itself spans the break is not found.
Reassembly sevenzip_reassemble(uint64_t start, uint64_t carved_length,
                               FragmentSource& source);

inline constexpr Kind SEVENZIP_KIND = {
    .row = {"7z",
            {"7z Archives", "7z\xBC\xAF\x27\x1C"sv, ""sv, "7z", 200 * MiB}},
    .finder = find_7z_end,
    .check = sevenzip_verdict,
    // the decoders' dictionaries
    .check_memory_per_byte = 8,
    .reassemble = sevenzip_reassemble,
};

}  // namespace salvik
