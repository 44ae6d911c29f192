// The reading of 7z and RAR pieces from memory with libarchive, which their
// checks share.
#pragma once

#include "finders/common/finder_result.h"

namespace salvik {

enum class ArchiveFormat { sevenzip, rar };

/// Why a piece failed the read, or `none` when it passed.
enum class ArchiveFault {
  none,
  bad_header,  // the archive or an entry's header cannot be read
  bad_data,    // an entry's data does not decompress, is cut short, or
               // differs from its recorded CRC
  encrypted,   // headers or an entry's data need a password
};

/// Opens `data` as an archive of `format` held in memory (7z; RAR 4 and
/// RAR 5) and reads every entry's data to its end, through a buffer of
/// 64 KiB, so that libarchive decompresses it and compares the CRCs it
/// records. Answers the first fault found: encrypted when libarchive says
/// an entry, or the archive's headers, are encrypted. An archive of no
/// entries that opens and ends cleanly passes. Nothing of `data` is copied
/// or kept.
ArchiveFault read_archive(ByteView data, ArchiveFormat format);

}  // namespace salvik
