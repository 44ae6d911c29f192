// Where a RAR archive ends, by walking its chain of blocks.
//
// Both versions are a signature and a chain of blocks, each stating its own
// header size and the size of the data behind it, closed by an
// end-of-archive block:
//  - RAR 4 (signature 52 61 72 21 1A 07 00): HEAD_CRC (2), HEAD_TYPE (1),
//    HEAD_FLAGS (2), HEAD_SIZE (2), then ADD_SIZE (4) when flags & 8000;
//    file and service blocks always carry PACK_SIZE there, and its high
//    32 bits at offset 32 when flags & 0100. Main header 73, end 7B. The
//    CRC is the low 16 bits of the CRC-32 of the header from HEAD_TYPE on.
//  - RAR 5 (signature 52 61 72 21 1A 07 01 00): header CRC-32 (4), header
//    size, type, flags, then the extra-area size when flags & 1 and the
//    data size when flags & 2, all variable-length integers. Main header
//    1, end 5, encryption 4. The CRC covers the header from its size on.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// "Rar!" 1A 07: the next byte (00, or 01 00) chooses the RAR 4 or RAR 5
/// walk; any other is not_a_file. From the main archive header on, the walk
/// passes block after block and is located just past the end-of-archive
/// block; need_more while the walk runs past the buffer's end. Where the
/// chain breaks (a header whose CRC does not match, an unknown or misplaced
/// block type, a size that cannot be, or a block reaching beyond the rar
/// row's max_size from the match), the answer is not_a_file when the main
/// archive header was not walked, else located up to the break. An archive
/// whose headers are encrypted cannot be walked: need_more.
FinderResult find_rar_end(ByteView buf, uint64_t idx);

// The walk checks every header's CRC, but not the packed data: complete,
// yet unverified.
inline constexpr Kind RAR_KIND = {
    .row = {"rar", {"RAR Archives", "Rar!\x1A\x07"sv, ""sv, "rar", 200 * MiB}},
    .finder = find_rar_end,
    .check = unverifiable,
};

}  // namespace salvik
