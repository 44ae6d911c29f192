// TIFF images and the camera raw formats built on TIFF: Canon CR2, Nikon
// NEF, Sony ARW, Adobe DNG, Pentax PEF (all "II*\0" or "MM\0*"), Olympus
// ORF ("IIRO") and Panasonic RW2 ("IIU\0").
//
// A TIFF file is an 8-byte header (the byte order, a magic number, the
// offset of the first image file directory) and IFDs that point at
// everything else: image strips and tiles, JPEG previews, values too long
// for an entry, and other IFDs (the next one in the chain, SubIFDs, the
// EXIF, GPS and Interop IFDs, maker notes). Nothing states the file's
// length: it ends at the furthest byte any IFD points to (tiff_layout.h).
//
// What the check cannot tell: raw sensor data (NEF, ARW, ORF, RW2, PEF
// compression, CR2's and DNG's lossless JPEG) is not decoded, and
// uncompressed strips of any file hold no checksum, so foreign bytes over
// the inside of such data leave the file valid; only the JPEG markers that
// open and close a lossless stream are seen. Bytes written over maker-note
// contents that are not IFDs, or over unused gaps between regions, are not
// seen either. A file cut behind its last IFD but before data no IFD
// points to (a writer's private block) reads as whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// A TIFF header at `idx` (any of the four rows): need_more while an IFD
/// the walk must read (walk_tiff in tiff_layout.h) or the furthest byte it
/// points to lies past the buffer; not_a_file when the walk finds the
/// structure broken (IFD0 empty or of more than 1000 entries, its tags out
/// of order or of unknown types, an IFD or a region past the row's
/// max_size, strip or tile offsets without as many byte counts, a loop of
/// IFDs, no strip or tile at all as in a JPEG photo's EXIF block); else
/// located over the header up to the furthest byte, and over a zero byte
/// behind an odd end (writers keep offsets even, and pad).
/// ext_used names the raw format by its own markers: "orf" and "rw2" by the
/// magic, "cr2" by "CR" and version 2 at byte 8, "dng" by a DNGVersion tag in
/// IFD0, "nef" by a Make of NIKON with SubIFDs, "arw" by a Make of SONY,
/// "pef" by a Make of PENTAX or RICOH with a Pentax maker note; "tif"
/// otherwise.
FinderResult find_tiff_end(ByteView buf, uint64_t idx);

/// Valid when walk_tiff reads the whole piece as one file ending at its
/// last byte (or at the one before, an odd end padded with a zero), every
/// JPEG stream inside (previews, and strips or tiles of
/// JPEG compression) opens with FF D8 and closes with FF D9 at its stated
/// end (zero padding behind it allowed), and libjpeg decodes every one
/// that holds its own tables (uncertain when it cannot: lossless or
/// 12-bit streams keep to the marker test). A plain TIFF ("tif") is then
/// read by libtiff, every directory and every strip or tile decoded
/// without an error; uncertain for a compression this libtiff lacks and
/// for a strip too large to decode. Corrupted otherwise.
CarveStatus tiff_verdict(ByteView piece);

// One finder serves the four rows and may name any of the formats (the
// header chosen by the row decides which it meets).
inline constexpr std::string_view TIFF_OTHER_EXTS[] = {
    "tif", "cr2", "nef", "arw", "dng", "pef", "orf", "rw2"};

// 100 MiB holds the raw file of any current camera (a 61-megapixel
// sensor's 14-bit raw is under 90 MB) and most scanned TIFFs.
inline constexpr Kind TIFF_KIND = {
    .row = {"tiff", {"TIFF & camera raw", "II*\0"sv, ""sv, "tif", 100 * MiB}},
    .finder = find_tiff_end,
    .check = tiff_verdict,
    .other_exts = TIFF_OTHER_EXTS,
};

inline constexpr Kind TIFF_MM_KIND = {
    .row = {"tiffmm",
            {"TIFF & camera raw (Motorola)", "MM\0*"sv, ""sv, "tif",
             100 * MiB}},
    .finder = find_tiff_end,
    .check = tiff_verdict,
    .other_exts = TIFF_OTHER_EXTS,
};

// Olympus also wrote "IIRS" and, big-endian, "MMOR" in a few early models;
// the finder reads those magics too, but they have no rows of their own.
inline constexpr Kind ORF_KIND = {
    .row = {"orf", {"Olympus raw (ORF)", "IIRO"sv, ""sv, "orf", 100 * MiB}},
    .finder = find_tiff_end,
    .check = tiff_verdict,
    .other_exts = TIFF_OTHER_EXTS,
};

inline constexpr Kind RW2_KIND = {
    .row = {"rw2", {"Panasonic raw (RW2)", "IIU\0"sv, ""sv, "rw2", 100 * MiB}},
    .finder = find_tiff_end,
    .check = tiff_verdict,
};

}  // namespace salvik
