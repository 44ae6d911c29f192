// MP4 and M4A files (ISO base media file format): the file-type box at the
// match and the run of top-level boxes behind it; the check places every
// sample the movie's tables name inside the piece's media data.
//
// What the check cannot tell: bytes overwritten inside a media data box,
// the same number of them, leave every table true, so such a piece is only
// structurally sound and still valid; and a fragmented file cut right
// behind a whole fragment (a movie fragment box and its media data) is a
// shorter fragmented file, whole in every field the check reads.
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

/// The verdict on a piece that the finder located. Corrupted unless:
///  - the piece is a run of boxes that fills it exactly, the first a
///    file-type box (sizes of 32 or 64 bits; 0, to the end, only last);
///  - it holds one movie box ("moov");
///  - for every track (trak/mdia/minf/stbl), the chunk offsets ("stco" or
///    "co64"), samples per chunk ("stsc") and sample sizes ("stsz" or
///    "stz2") give chunks that each lie inside one media data box ("mdat")
///    of the piece, and that hold exactly the samples the sizes count;
///  - with movie fragments ("moof", which need "mvex" in the movie box),
///    each track run's bytes (from the track fragment's base, "tfhd", and
///    the run's offset and sizes, "trun", or the defaults of "tfhd" or
///    "trex") lie inside the media data box behind its fragment.
/// Uncertain (nothing to place) for a file with a "meta" box and no movie
/// (a HEIF image), a compressed movie box, and a track whose data reference
/// names another file. Reads only box headers and the tables, never media
/// data; work is bounded by the tables' own bytes.
CarveStatus mp4_verdict(ByteView piece);

inline constexpr std::string_view MP4_OTHER_EXTS[] = {"m4a"};

inline constexpr Kind MP4_KIND = {
    .row = {"mp4c",
            {"MP4 & M4A Video/Audio", "ftyp"sv, ""sv, "mp4", 800 * MiB}},
    .finder = find_mp4_container,
    .header_at = 4,
    .check = mp4_verdict,
    .other_exts = MP4_OTHER_EXTS,
};

}  // namespace salvik
