// The integrity test of ZIP pieces, read from memory with libzip.
#pragma once

#include "finders/finder_result.h"

namespace salvik {

/// Why a piece failed the ZIP test, or `none` when it passed.
enum class ZipFault {
  none,
  not_an_archive,  // no whole end-of-central-directory record, or a
                   // directory that disagrees with the records it lists
  no_members,      // the directory lists nothing, yet bytes precede it
  encrypted,       // a member needs a password, and none is ever given
  unsupported,     // a member's compression method is one libzip lacks
  unreadable,      // a member's local header cannot be read
  bad_data,        // a member's data does not decompress to its size
  crc_mismatch,    // a member's bytes differ from its recorded CRC-32
};

/// Opens `data` as an archive held in memory and reads every member the
/// central directory lists to its end, checking each one's CRC-32. Answers
/// the first fault found. Nothing of `data` is copied or kept.
ZipFault check_zip(ByteView data);

}  // namespace salvik
