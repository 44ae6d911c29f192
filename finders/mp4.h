// MP4 and M4A files (ISO base media file format): the file-type box at the
// match and the run of top-level boxes behind it.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// The finder of the "ftyp" match at `idx`; the file starts at its box,
/// 4 bytes before (not_a_file when that lies before the buffer). The box
/// must be a plausible file-type box: a 32-bit size from 16 to 512 bytes,
/// a whole number of 4-byte brands, and a printable major brand; anything
/// else is not_a_file. The boxes are then walked by `find_mp4_end`; a
/// located answer carries `ext_used` "m4a" for the major brands "M4A ",
/// "M4B " and "M4P ", else "mp4".
FinderResult find_mp4_container(ByteView buf, uint64_t idx);

/// Walks the top-level boxes from the box start `idx` (a size field), reading
/// only their 8- or 16-byte headers. Located from `idx` up to the first
/// header whose type is not a known top-level box type, or whose size is
/// smaller than its header, once at least one box was walked (not_a_file
/// when it is the first). need_more when a header is not whole in the
/// buffer, when a box runs past its end, and for a box of size 0, which
/// runs to an end not stated.
FinderResult find_mp4_end(ByteView buf, uint64_t idx);

inline constexpr std::string_view MP4_OTHER_EXTS[] = {"m4a"};

inline constexpr Kind MP4_KIND = {
    .row = {"mp4c",
            {"MP4 & M4A Video/Audio", "ftyp"sv, ""sv, "mp4", 800 * MiB}},
    .finder = find_mp4_container,
    .header_at = 4,
    .check = sound_by_its_finder,
    .other_exts = MP4_OTHER_EXTS,
};

}  // namespace salvik
