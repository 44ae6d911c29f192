// HEIF and AVIF images (HEIC photos, AVIF): ISO base media files whose
// file-type box names an image brand, and whose "meta" box lists the
// image's items (coded images, grids, thumbnails, alpha planes, Exif) and
// where each item's data lies.
//
// What the check cannot tell: HEVC and AV1 data hold no checksum. Bytes
// overwritten inside an item's data, the same number of them, leave every
// table true and every NAL unit or OBU length in place unless they fall on
// one; and a photo's tile is mostly one long NAL unit. So HEVC items are
// decoded with libde265 itself (not through libheif, whose plugins conceal
// damage as a player does), whose parsing of the coded data breaks off or
// warns where foreign bytes stand; AV1 items are not decoded, and noise
// inside one OBU's payload leaves such a piece valid.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// The "ftyp" match at `idx` of a HEIF or AVIF image: the file starts at
/// its box, 4 bytes before. need_more and not_a_file as
/// `find_mp4_container`, and not_a_file unless the brands name an image
/// (read_file_type: heic, heix, mif1, msf1 or avif); then the boxes are
/// walked by `find_mp4_end`. Located with `ext_used` "avif" for an AVIF
/// image, else "heic".
FinderResult find_heif(ByteView buf, uint64_t idx);

/// The verdict on a piece the finder located. Corrupted unless the piece
/// is a run of top-level boxes that fills it exactly, the first a file-type
/// box, with one "meta" box (an image sequence without one is judged as an
/// MP4, by `mp4_verdict`), whose tables read (heif::read_meta) and hold:
///  - the handler "pict" and a primary item ("pitm") that "iinf" lists;
///  - every located item listed, every listed coded item ("hvc1",
///    "av01") located, with its configuration property ("hvcC", "av1C")
///    among its associations, and every association a property of "ipco";
///  - every extent inside the piece: construction method 0, inside a media
///    data box's payload or the "idat" payload; method 1, inside "idat";
///  - each extent of an HEVC item a chain of NAL units, each a length (of
///    the size "hvcC" states) then a header with the forbidden bit clear,
///    ending exactly at the extent's end; of an AV1 item a chain of OBUs
///    (a header of a defined type, a size) ending exactly there;
///  - a grid's data ("grid", 8 or 12 bytes) counting as many tiles as its
///    "dimg" reference names, and every reference naming listed items.
/// With a movie box too (image sequences) its verdict by `mp4_verdict`
/// counts as well. Uncertain for an item whose data lies in another file,
/// is built from other items (construction method 2), or an "iloc" whose
/// lengths have no bytes; corrupted for an HEVC item that libde265 does not
/// decode to one picture without an error or a warning (hevc_decode.h).
/// Reads the tables and a few bytes per NAL unit or OBU, and decodes HEVC.
CarveStatus heif_verdict(ByteView piece);

inline constexpr std::string_view HEIF_OTHER_EXTS[] = {"avif"};

inline constexpr Kind HEIF_KIND = {
    .row = {"heic", {"HEIC & AVIF Images", "ftyp"sv, ""sv, "heic", 100 * MiB}},
    .finder = find_heif,
    .header_at = 4,
    .check = heif_verdict,
    // every HEVC item decoded at full size
    .check_memory_per_byte = 16,
    .other_exts = HEIF_OTHER_EXTS,
};

}  // namespace salvik
