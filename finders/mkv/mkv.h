// Matroska and WebM files: an EBML header naming the document type, then
// one Segment holding the SeekHead, Info, Tracks, Clusters of blocks, Cues
// and the rest.
//
// What the check cannot tell: a WebM file carries no CRC-32 elements, so a
// foreign block written over a frame's bytes, the same number of them,
// leaves every element true and the file valid; Matroska files that carry
// CRC-32 elements (ffmpeg writes one in each top-level element) show it.
// A recording whose Segment size is unknown and that was cut right behind
// a whole Cluster is a shorter recording, whole in every field read.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// 1A 45 DF A3: the EBML header at `idx`, at most 4 KiB, whose children
/// fill it and whose DocType is "matroska" or "webm" (else not_a_file),
/// then a Segment (18 53 80 67) right behind it (else not_a_file). Located
/// over the Segment's stated size, filed under `ext_used` "webm" for a WebM
/// document. A Segment of unknown size (all value bits set: a live
/// recording) ends where its top-level children stop (see
/// ebml::live_segment_end). need_more while the bytes it reads are not in
/// the buffer; not_a_file when the end lies beyond the mkv row's max_size.
FinderResult find_mkv_end(ByteView buf, uint64_t idx);

/// Valid when the piece is the EBML header and one Segment that ends
/// exactly at the piece's end (a Segment of unknown size: its walk does);
/// every top-level child's element tree fits its parent exactly (sizes
/// read down through the master elements); every CRC-32 element matches the
/// rest of its parent's data; Info and Tracks are present; each Cluster
/// holds a Timestamp and its blocks name tracks that Tracks lists; every
/// CueClusterPosition points at a Cluster and every SeekPosition at a
/// top-level element of its SeekID (offsets from the Segment's data).
/// Corrupted otherwise. Hand-written: libebml, libmatroska and libwebm's
/// parser read on past elements they cannot place, to play damaged files,
/// and do not answer whether the bytes account for the whole piece.
CarveStatus mkv_verdict(ByteView piece);

inline constexpr std::string_view MKV_OTHER_EXTS[] = {"webm"};

inline constexpr Kind MKV_KIND = {
    // Four GiB holds a two-hour recording at 4.5 Mbit/s and every WebM
    // clip; a longer limit would have the scan hold every unfinished
    // recording's piece that long.
    .row = {"mkv",
            {"Matroska/WebM Video", "\x1A\x45\xDF\xA3"sv, ""sv, "mkv",
             4096 * MiB}},
    .finder = find_mkv_end,
    .check = mkv_verdict,
    .other_exts = MKV_OTHER_EXTS,
};

}  // namespace salvik
