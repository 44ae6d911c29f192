// QuickTime movies (MOV): the files with a file-type box of major brand
// "qt  ", and the older ones QuickTime wrote before that box existed, which
// open straight with a movie box ("moov"), the media data ("mdat"), or a
// "wide" or "free" box in front of them.
//
// Those older files have no signature of their own: "mdat" and "free" lie
// inside every MP4, "free" in English text. Their finders are strict and
// cheap: the boxes right at the match must be what such a file opens with,
// and the walk of the top-level boxes must reach a movie box whose sample
// tables place every chunk inside a media data box of the file as it
// starts at the match. An MP4's or a MOV's own boxes fail that test, since
// their tables count from the file-type box in front of them.
//
// What the checks cannot tell: as for MP4 (mp4.h), bytes overwritten
// inside the media data, the same number of them, leave every table true.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"
#include "finders/iso_media/mp4.h"

namespace salvik {

/// The "ftyp" match at `idx` of a QuickTime movie: the file starts at its
/// box, 4 bytes before. need_more and not_a_file as `find_mp4_container`,
/// and not_a_file unless the major brand is "qt  "; then the boxes are
/// walked by `find_mp4_end`.
FinderResult find_mov(ByteView buf, uint64_t idx);

/// The older files, one finder for each box a file may open with; the file
/// starts at the box, 4 bytes before the match. Each answers not_a_file
/// when its opening box is not what such a file opens with:
///  - "moov": its first child must be a movie header, "mvhd" of 108 or
///    120 bytes (version 0 or 1);
///  - "mdat": its size must be from 16 bytes to 64 MiB. The movie box lies
///    behind the media data, so the scan holds the buffer until it comes;
///    a bound keeps a chance "mdat" from holding it for gigabytes, and
///    such files of more than 64 MiB are left uncarved;
///  - "wide" and "free": the box and the up to 4 "wide", "free" or "skip"
///    boxes behind it each less than 64 KiB, then a "moov" or an "mdat".
/// Then, for all four: the top-level boxes are walked from the file's
/// start as `find_mp4_end` walks them (need_more while a box runs past the
/// buffer), except that a box of size 0, which runs to an end not stated,
/// is not_a_file; the walk must have passed one movie box, whose tables
/// (mp4::read_tracks) place at least one chunk and every chunk inside the
/// payload of a media data box of the walk, counting offsets from the
/// file's start; else not_a_file. Located from the file's start to the
/// walk's end, with no `ext_used`.
FinderResult find_quicktime_moov(ByteView buf, uint64_t idx);
FinderResult find_quicktime_mdat(ByteView buf, uint64_t idx);
/// (The "wide" and "free" rows share one finder: their openings are the
/// same run of spacer boxes.)
FinderResult find_quicktime_spacer(ByteView buf, uint64_t idx);

// A camera writes a MOV up to the 4 GiB a FAT32 card allows for one file.
// The rows of the older files must not stop short of that either: a row
// that gave up on a pending match inside a long MP4 would cut a piece there.
inline constexpr uint64_t MOV_MAX_SIZE = 4096 * MiB;

inline constexpr Kind MOV_KIND = {
    .row = {"mov",
            {"QuickTime Video (MOV)", "ftyp"sv, ""sv, "mov", MOV_MAX_SIZE}},
    .finder = find_mov,
    .header_at = 4,
    .check = quicktime_verdict,
    // A QuickTime movie with its file-type box is laid out as an MP4 is.
    .reassemble = mp4_reassemble,
};

inline constexpr Kind QT_MOOV_KIND = {
    .row = {"qtmoov",
            {"QuickTime Video, movie first", "moov"sv, ""sv, "mov",
             MOV_MAX_SIZE}},
    .finder = find_quicktime_moov,
    .header_at = 4,
    .check = quicktime_verdict,
};

inline constexpr Kind QT_MDAT_KIND = {
    .row = {"qtmdat",
            {"QuickTime Video, media first", "mdat"sv, ""sv, "mov",
             MOV_MAX_SIZE}},
    .finder = find_quicktime_mdat,
    .header_at = 4,
    .check = quicktime_verdict,
};

inline constexpr Kind QT_WIDE_KIND = {
    .row = {"qtwide",
            {"QuickTime Video, wide box first", "wide"sv, ""sv, "mov",
             MOV_MAX_SIZE}},
    .finder = find_quicktime_spacer,
    .header_at = 4,
    .check = quicktime_verdict,
};

inline constexpr Kind QT_FREE_KIND = {
    .row = {"qtfree",
            {"QuickTime Video, free box first", "free"sv, ""sv, "mov",
             MOV_MAX_SIZE}},
    .finder = find_quicktime_spacer,
    .header_at = 4,
    .check = quicktime_verdict,
};

}  // namespace salvik
