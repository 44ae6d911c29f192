// MP3 streams: the ID3v2 tag at the match and the MPEG audio frames behind
// it, walked header by header.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// The finder of the "ID3" match at `idx`. Steps over the ID3v2 tag (its
/// 10-byte header, the size it states, and a 10-byte footer when flagged;
/// not_a_file when a size byte has its high bit set), then walks MPEG-1,
/// MPEG-2 and MPEG 2.5 Layer I-III frames back to back. Located from `idx`
/// through the last whole frame (and the 128-byte ID3v1 tag right behind it,
/// if any) once a position holds no frame header and at least `min_frames`
/// frames were walked, or once 200001 were; not_a_file
/// with fewer. need_more when the tag header, a frame header or a frame is
/// not whole in the buffer.
FinderResult find_mp3_end(ByteView buf, uint64_t idx, unsigned min_frames);

/// The bound finder: `find_mp3_end` with 4 as the least number of frames.
FinderResult find_mp3_end(ByteView buf, uint64_t idx);

inline constexpr Kind MP3_KIND = {
    .row = {"mp3", {"MP3 Audio", "ID3"sv, ""sv, "mp3", 50 * MiB}},
    .finder = find_mp3_end,
    .check = sound_by_its_finder,
};

}  // namespace salvik
