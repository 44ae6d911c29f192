// The integrity test of ZIP pieces, read from memory with libzip.
#pragma once

#include "finders/common/finder_result.h"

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
/// the first fault found. Nothing of `data` is kept.
///
/// libzip reads the directory and the local headers. A stored or deflated
/// member's raw bytes are taken from libzip and checked with libdeflate
/// (zlib's inflate in steps past a member of 4 MiB); a member that fails
/// there, or has another method, is read again through libzip's own
/// decompression, whose answer is the fault. As libzip does, a deflated
/// member passes when its stream ends before its stated compressed size.
/// Unlike zlib, libdeflate takes length codes 286 and 287 and a dynamic
/// block declaring more than 286 length or 30 distance codes, which no
/// encoder writes: such a stream that still gives the member's size and
/// CRC-32 passes here, where libzip answers bad_data.
ZipFault check_zip(ByteView data);

/// The same test with every member read through libzip's own decompression
/// and CRC check alone: the answers check_zip must give, for the tests and
/// the fuzz target to compare.
ZipFault check_zip_through_libzip(ByteView data);

}  // namespace salvik
