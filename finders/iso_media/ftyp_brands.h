// ISO base media files: which row a file-type box ("ftyp") belongs to.
//
// MP4 video, HEIF and AVIF images and QuickTime movies all open with the
// same box; its brands tell them apart, so that each file is carved once,
// by its own row, and judged by its own check.
#pragma once

#include <cstdint>

#include "finders/common/finder_result.h"

namespace salvik {

enum class FtypFamily {
  iso_media,  // MP4, M4A and any other brand
  heif,       // a HEIF image: heic, heix, mif1 or msf1 among the brands
  avif,       // a HEIF image whose major brand is avif or avis, or which
              // lists avif and no HEVC brand
  quicktime,  // major brand "qt  "
};

struct FileType {
  FinderOutcome outcome = FinderOutcome::not_a_file;  // located when read
  FtypFamily family = FtypFamily::iso_media;
};

/// Reads the file-type box whose type field is at `idx` (its size field 4
/// bytes before). need_more while the size field, the major brand and then
/// the whole box are not in `buf`; not_a_file when `idx` < 4 or the box is
/// no plausible file-type box: a 32-bit size from 16 to 512 bytes, a whole
/// number of 4-byte brands, and a printable major brand. Else located,
/// with the family its brands name.
FileType read_file_type(ByteView buf, uint64_t idx);

}  // namespace salvik
