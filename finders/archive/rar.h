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

#include "finders/common/kind.h"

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

/// What the walk of a whole piece finds, for the check.
struct RarChain {
  bool closed = false;  // an end-of-archive block ends the walk and the piece
  bool headers_encrypted = false;  // RAR 4 main-header flag 0080, or a
                                   // RAR 5 encryption header
  bool data_encrypted = false;     // a file entry needs a password (RAR 4
                                   // flag 0004, a RAR 5 encryption record)
  bool crc_mismatch = false;       // a stored file's data differs from the
                                   // CRC-32 its header records
};

/// Walks `piece` from its first byte as find_rar_end does, and also reads
/// each file header's encryption flags and, for stored files that are not
/// split across volumes, compares the data's CRC-32 with the header's.
RarChain walk_rar_piece(ByteView piece);

/// The walk of `piece` (walk_rar_piece), then libarchive's read of every
/// entry (read_archive in archive_check.h), which decompresses the packed
/// data and compares its CRCs. Unverifiable when headers or an entry are
/// encrypted (headers first: an archive whose headers are encrypted cannot
/// be walked); corrupted when the walk does not end with an end-of-archive
/// block at the piece's end, a stored file's CRC differs, or the read
/// fails; else valid. RAR 2.x archives, which may end without an end block,
/// are corrupted: libarchive refuses them as well.
CarveStatus rar_verdict(ByteView piece);

inline constexpr Kind RAR_KIND = {
    .row = {"rar", {"RAR Archives", "Rar!\x1A\x07"sv, ""sv, "rar", 200 * MiB}},
    .finder = find_rar_end,
    .check = rar_verdict,
    // the decoders' dictionaries
    .check_memory_per_byte = 8,
};

}  // namespace salvik
