// RIFF files: WAV sound, AVI video and WebP images, and RF64, the WAV of
// more than 4 GiB.
//
// A RIFF file is "RIFF", a 32-bit little-endian size counting what follows
// it (the form type and the chunks), the form type ("WAVE", "AVI ",
// "WEBP"), and a chain of chunks: a 4-byte printable id, a 32-bit size and
// that many bytes of data, padded to an even length. A LIST chunk holds a
// 4-byte list type and a chain of its own. The file ends at 8 + size, with
// two exceptions: an OpenDML AVI goes on in "RIFF" "AVIX" parts right
// behind its first RIFF, each stating its own size; and RF64 ("RF64",
// size field FFFFFFFF, "WAVE") states its 64-bit sizes in the "ds64" chunk
// that opens its chain, where a chunk whose size field is FFFFFFFF finds
// its own ("data" there, any other in the chunk's table).
//
// What the checks cannot tell: nothing sums the samples of a WAV or the
// frames of an AVI, so another recording's sound or silence written over a
// WAV's, or foreign bytes over the inside of one video frame, the same
// number of them, leave every chunk whole and the file valid (noise,
// compressed data and text over PCM sound do not look like sound); over an
// AVI's chunk headers or its index they show. A WebP image is decoded whole by
// libwebp, which tells a cut bitstream and bytes that do not decode; but
// neither VP8 nor VP8L data holds a checksum, and noise written over the middle
// of a lossy or a lossless image mostly decodes to other pixels without
// complaint: such a piece stays valid.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// "RIFF" at `idx`: need_more until the 20 bytes of the header and the
/// first chunk's header are in the buffer (24 for AVI, to read its list
/// type). not_a_file when the form type at 8 is none of "WAVE", "AVI ",
/// "WEBP"; when the size at 4 is below 12 (a form type and one chunk
/// header) or is FFFFFFFF (the mark of a writer that streamed the file and
/// never came back to state its size: its end is stated nowhere); when the
/// first chunk's id is not printable or its data runs past the file's end;
/// for WEBP when that chunk is not "VP8 ", "VP8L" or "VP8X", and for AVI
/// when it is not a LIST "hdrl". Else the file ends at 8 + size; an AVI's
/// end moves on over each "RIFF" "AVIX" part right behind it (need_more
/// while the 12 bytes behind the end are not in the buffer), and need_more
/// when that would take it past the riff row's max_size (so the scan cuts
/// it there). Located with ext_used "wav", "avi" or "webp".
FinderResult find_riff_end(ByteView buf, uint64_t idx);

/// "RF64" at `idx`: need_more until the header and a 28-byte "ds64" chunk
/// are in the buffer. not_a_file unless the size field at 4 is FFFFFFFF,
/// the form type "WAVE" and the first chunk "ds64" of at least 28 bytes
/// that hold its table (12 bytes an entry), and the 64-bit RIFF size at 20
/// counts at least the form type, ds64 and a chunk header, and the data
/// size at 28 at most that. The file ends at 8 + the RIFF size; need_more
/// past the rf64 row's max_size.
FinderResult find_rf64_end(ByteView buf, uint64_t idx);

/// The verdict on a piece of either row: "RIFF" or "RF64" at 0. Corrupted
/// unless the chunk chain from 12 fills the piece up to the file's stated
/// end exactly, every LIST's inner chain fills its LIST (lists nest at
/// most 16 deep), the last chunk of a chain only may miss its pad byte
/// (some writers leave it out and do not count it), and its form's test
/// passes:
///  - WAVE: one "fmt " of at least 16 bytes, with channels and a block
///    align, before one "data" whose size is a multiple of the block align;
///    integer PCM samples must look like sound in every 4 KiB block of the
///    file (pcm_look.h);
///  - AVI: a LIST "hdrl" first, opening with "avih"; a LIST "movi"; an
///    "idx1" index, if any, whose every entry names a chunk of movi by its
///    id and size (offsets from movi's list type, or from the file's
///    start); and any "RIFF" "AVIX" parts behind, each whole, with a movi;
///  - WEBP: the first chunk "VP8 " or "VP8L" alone in the chain, or "VP8X"
///    followed by its chunks; and libwebp decodes the image, or with
///    animation every frame, without error (uncertain, undecoded, for a
///    lossless or animated image of more than 2^26 pixels).
/// RF64 is WAVE only: the "ds64" chunk at 12 (as find_rf64_end reads it)
/// states the end, 8 + its RIFF size, and its sizes stand in for size
/// fields of FFFFFFFF. Reads chunk headers, the WAVE format and the AVI
/// index; only a WebP's image data is read whole.
CarveStatus riff_verdict(ByteView piece);

inline constexpr std::string_view RIFF_OTHER_EXTS[] = {"avi", "webp"};

// A plain RIFF stops 4 GiB in, where its 32-bit size field does; but an
// OpenDML AVI goes on in AVIX parts of up to 4 GiB each, and 16 GiB holds
// an hour of DV video (13 GB). As much holds a day of 48 kHz 16-bit stereo
// sound in RF64 (15.5 GiB).
inline constexpr Kind RIFF_KIND = {
    .row = {"riff",
            {"WAV, AVI & WebP (RIFF)", "RIFF"sv, ""sv, "wav", 16384 * MiB}},
    .finder = find_riff_end,
    .check = riff_verdict,
    // a WebP decoded to its pixels
    .check_memory_per_byte = 32,
    .other_exts = RIFF_OTHER_EXTS,
};

inline constexpr Kind RF64_KIND = {
    .row = {"rf64",
            {"WAV over 4 GiB (RF64)", "RF64"sv, ""sv, "wav", 16384 * MiB}},
    .finder = find_rf64_end,
    .check = riff_verdict,
};

}  // namespace salvik
