// MP4 and M4A files (ISO base media file format): the file-type box at the
// match and the run of top-level boxes behind it; the check places every
// sample the movie's tables name inside the piece's media data.
//
// What the check cannot tell: bytes overwritten inside a media data box,
// the same number of them, leave every table true, so such a piece is only
// structurally sound and still valid unless they fall on the first bytes
// of a video chunk; and a fragmented file cut right
// behind a whole fragment (a movie fragment box and its media data) is a
// shorter fragmented file, whole in every field the check reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// The finder of the "ftyp" match at `idx`; the file starts at its box,
/// 4 bytes before (not_a_file when that lies before the buffer). The box
/// must be a plausible file-type box, read whole (read_file_type); one
/// whose brands name a HEIF or AVIF image or a QuickTime movie is left to
/// those rows (not_a_file). The boxes are then walked by `find_mp4_end`; a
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

/// Whether the 4 bytes `type` name a box that may stand at a file's top
/// level (the walk of `find_mp4_end` goes on over such boxes only).
bool is_mp4_top_level_type(std::string_view type);

/// The verdict on a piece that the finder located. Corrupted unless:
///  - the piece is a run of boxes that fills it exactly, the first a
///    file-type box (sizes of 32 or 64 bits; 0, to the end, only last);
///  - it holds one movie box ("moov");
///  - for every track (trak/mdia/minf/stbl), the chunk offsets ("stco" or
///    "co64"), samples per chunk ("stsc") and sample sizes ("stsz" or
///    "stz2") give chunks that each lie inside one media data box ("mdat")
///    of the piece, and that hold exactly the samples the sizes count;
///  - for H.264, HEVC and MPEG-4 Visual tracks, every chunk's first sample
///    looks like its codec's (mp4::look_of_sample): its NAL units end
///    exactly at its end, or it opens with a start code;
///  - with movie fragments ("moof", which need "mvex" in the movie box),
///    each track run's bytes (from the track fragment's base, "tfhd", and
///    the run's offset and sizes, "trun", or the defaults of "tfhd" or
///    "trex") lie inside the media data box behind its fragment.
/// Uncertain (nothing to place) for a file with a "meta" box and no movie
/// (a HEIF image), a compressed movie box, and a track whose data reference
/// names another file. Reads only box headers and the tables, never media
/// data; work is bounded by the tables' own bytes.
CarveStatus mp4_verdict(ByteView piece);

/// The verdict on a QuickTime movie: as `mp4_verdict`, but the first box
/// may also be any other top-level box, as in the files QuickTime wrote
/// before the file-type box existed ("moov", "mdat", "wide", "free", ...).
CarveStatus quicktime_verdict(ByteView piece);

/// Puts back together a file broken in two pieces inside its media data
/// box, from the movie box's sample tables (see reassembly.h for the
/// contract). Reads the top-level box headers from `start` at their stated
/// places; the media data box's header must be there.
///  - Movie box before the media data (faststart): read from the first
///    piece. Each chunk's first samples are probed at their stated offsets
///    (mp4::look_of_sample) until one fails: the break lies behind the
///    bytes of the last chunk that passed with STRONG evidence and before
///    the failing read. The rest's shift is looked for nearest first, a
///    whole number of clusters, where the failing chunk looks whole in a
///    free cluster.
///  - Movie box behind the media data: searched for (its header, or a run
///    of top-level boxes leading to it) a whole number of clusters behind
///    the media data's stated end, in free clusters, nearest first; its
///    tables must place every chunk inside the media data. Then the break
///    is located as above.
/// For each shift and each cluster boundary the break may lie on, the
/// assembly is tried; it is kept when every chunk's first samples look like
/// their codec's at their place in it, every sample of the chunks around
/// the break does, the second piece shows STRONG evidence, its clusters
/// and the first piece's are free, and the top-level boxes behind the media
/// data (the movie box when it stands there) are whole. Found only when
/// exactly one assembly is kept.
///
/// What this proves is weaker than a checksum: the media data box's size
/// and the tables' offsets add up over the junction, the movie box is whole
/// and its tables read, and the first bytes (a few per NAL unit for H.264
/// and HEVC, the two ends of an AAC frame) of the probed samples look like
/// their codec's. Bytes inside a long NAL unit's payload are not read: when
/// the break falls inside one spanning several clusters and more than one
/// boundary stays possible, no assembly is chosen. A track of another codec
/// (ALAC, PCM, ...) gives no evidence; a file with no probed track is not
/// put back together.
///
/// broken_at the first cluster boundary at or after the last surely placed
/// byte, when a break was located but no single assembly kept. no_break
/// when the media data box runs past the source's end, when no chunk fails
/// at its place, when the movie box is not found (then the first piece's
/// extent is unknown), and for a break before or inside a movie box that
/// stands before the media data, or behind a whole media data box.
Reassembly mp4_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source);

inline constexpr std::string_view MP4_OTHER_EXTS[] = {"m4a"};

inline constexpr Kind MP4_KIND = {
    .row = {"mp4c",
            {"MP4 & M4A Video/Audio", "ftyp"sv, ""sv, "mp4", 800 * MiB}},
    .finder = find_mp4_container,
    .header_at = 4,
    .check = mp4_verdict,
    .other_exts = MP4_OTHER_EXTS,
    .reassemble = mp4_reassemble,
};

}  // namespace salvik
