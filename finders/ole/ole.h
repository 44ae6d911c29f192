// Compound files (OLE2 structured storage): Word, Excel and PowerPoint
// 97-2003 documents, Outlook messages, Windows Installer packages, and the
// compound files of other programs (Thumbs.db, Visio, Publisher).
//
// A compound file is a 512-byte header, then sectors of 512 bytes (major
// version 3) or 4096 bytes (version 4, whose header fills a whole sector).
// Sector n lies at (n + 1) x sector size. The FAT, a table of one 32-bit
// entry per sector, chains the sectors of every stream; its own sectors
// are listed in the header and, past the 109th, in DIFAT sectors. The
// directory (a chain of 128-byte entries) holds a red-black tree of names
// per storage; streams shorter than 4096 bytes live in 64-byte mini
// sectors inside the root entry's stream, chained by the mini FAT.
//
// The end: the last sector whose FAT entry is not free. Every sector a
// file uses, for FAT, DIFAT, directory, mini FAT or a stream, has an entry
// that is not free, and LibreOffice and libgsf (msitools) write no sector
// past the last one they use, so this gives their files byte for byte.
//
// What the check cannot tell: no checksum covers stream contents, so
// foreign bytes written over the inside of a stream, or over a sector
// the FAT marks free, leave every chain whole and the piece valid. The
// streams' own formats (a Word document's text, an Excel workbook's
// records) are not read. Noise over the header, a FAT, DIFAT or mini FAT
// sector, or the directory shows.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// The compound file signature D0 CF 11 E0 A1 B1 1A E1 at `idx`: need_more
/// while the 512-byte header is not in the buffer; not_a_file when
/// read_ole_header (ole_layout.h) finds a field impossible. Then the FAT:
/// need_more while a FAT or DIFAT sector it lists lies past the buffer,
/// not_a_file when one lies beyond the ole row's max_size or is not
/// marked as one in the FAT. The file ends after the last sector whose FAT
/// entry is not free: need_more until that is in the buffer, not_a_file
/// beyond max_size, else located. The root storage's stream names choose
/// `ext_used` (ole_kind_ext, ole_directory.h); "ole" when they name none
/// or the directory does not read.
FinderResult find_ole_end(ByteView buf, uint64_t idx);

/// Valid when the piece is one compound file from its first byte to its
/// last: the header's fields as read_ole_header reads them (and a version
/// 4 header sector zero past its 512th byte); the DIFAT chain of exactly
/// the stated sectors, each marked DIFAT in the FAT, ending its chain;
/// each FAT sector marked FAT; the piece ending right after the last
/// sector in use; the directory, the mini FAT, the mini stream and every
/// stream the directory reaches chained in the FAT (or, under 4096 bytes,
/// the mini FAT) over exactly as many sectors as its size needs, ending
/// there, every sector a chain visits inside the piece and visited once;
/// no sector in use that no chain visits; and the directory sound
/// (read_ole_directory). Corrupted otherwise.
CarveStatus ole_verdict(ByteView piece);

inline constexpr std::string_view OLE_OTHER_EXTS[] = {"doc", "xls", "ppt",
                                                      "msg", "msi"};

inline constexpr Kind OLE_KIND = {
    // Office documents and Outlook messages of this format seldom pass tens
    // of MB; an installer with its cabinets inside runs to a few hundred.
    // A longer limit would have the scan hold every chance header that long.
    .row = {"ole",
            {"Office 97-2003, MSG & MSI (OLE)",
             "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, ""sv, "ole", 512 * MiB}},
    .finder = find_ole_end,
    .check = ole_verdict,
    .other_exts = OLE_OTHER_EXTS,
};

}  // namespace salvik
