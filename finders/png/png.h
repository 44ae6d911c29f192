// PNG images: the 8-byte signature, then a chain of chunks from IHDR to
// IEND, each stating its length and closed by a CRC-32 of its type and data.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// The signature at `idx` is followed by the IHDR chunk's length (13) and
/// type, which the format requires first (an opening check).
PieceEnd png_first_chunk(ByteView buf, uint64_t idx);

/// How far the end rule has walked the chunks of a PNG whose end was not
/// yet in the buffer, kept between calls for one match (`idx`; any other
/// match starts afresh). `shift` moves it when the buffer drops its first
/// bytes.
struct PngProgress {
  uint64_t idx = UINT64_MAX;
  uint64_t pos = 0;  // the next chunk's length field
  void shift(uint64_t count) {
    if (idx == UINT64_MAX || idx < count) {
      *this = {};  // its match has left the buffer
      return;
    }
    idx -= count;
    pos -= count;
  }
};

/// Walks the chunks from the signature at `idx` by their length fields
/// (4 bytes, big-endian) and types, reading no CRC: located right after the
/// CRC of the first IEND chunk. Cut short at a chunk whose length exceeds
/// 2^31 - 1 or whose type is not four ASCII letters, so that a PNG broken
/// off by other bytes stops at the break instead of swallowing the files up
/// to some later IEND; or, when another PNG signature begins between `idx`
/// and the break, at that signature. Open while the walk runs past the
/// buffer's end, `final` or not: the engine then cuts the piece there,
/// incomplete.
///
/// `progress`, when given, carries the walk from one call to the next for
/// the same match.
PieceEnd find_png_end(ByteView buf, uint64_t idx, bool final,
                      PngProgress* progress = nullptr);

/// Valid when the piece is the signature, then a chain of chunks that
/// opens with IHDR (length 13), holds at least one IDAT and ends with an
/// empty IEND at the piece's last byte, every chunk with a length up to
/// 2^31 - 1, a type of four ASCII letters and a CRC-32 over its type and
/// data that matches. Corrupted otherwise.
///
/// What it cannot tell: the zlib stream inside the IDAT chunks is not
/// inflated, so whole chunks of another image spliced in at chunk
/// boundaries, with their own right CRCs, would pass.
CarveStatus png_verdict(ByteView piece);

/// Puts back together a PNG whose chunk chain breaks at a cluster start,
/// its rest in free clusters further on (up to four pieces). Reads the
/// chunks from `start` with their CRCs; the first chunk that fails holds
/// the break, and a cluster start inside it is tried with each free
/// cluster after it, nearest first, as the chunk's rest.
///
/// Found only when the joined file walks from IHDR to IEND with every
/// chunk's CRC-32 right, the CRC of each chunk that spans a junction
/// among them, and its IDAT data inflate as one zlib stream that ends,
/// its Adler-32 right, at the last IDAT's last byte, with exactly the
/// bytes that IHDR's size, depth, colour type and interlacing call for.
/// A wrong rest would have to pass a CRC-32 over the junction and then
/// decode as the image's own deflate data to its exact end.
///
/// Broken at the failed chunk's start when no rest is found: the chunks
/// before it passed their CRCs. No break when no cluster start lies in
/// the failed chunk, when the chain is right but the file is no whole PNG,
/// or when the chain runs past the source's end with no other file there.
///
/// What it cannot do: a rest that itself breaks again before the chunk
/// that spans the junction ends (two breaks inside one chunk, as a long
/// IDAT may hold); a rest followed by a chunk type outside the known list
/// (the registered ones, APNG's and common encoders' own); a break more
/// than 1024 cluster starts before the first sign of it.
Reassembly png_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source);

inline constexpr Kind PNG_KIND = {
    .row = {"png",
            {"PNG Images", "\x89PNG\r\n\x1A\n"sv, "IEND\xAE\x42\x60\x82"sv,
             "png", 30 * MiB}},
    .opening_check = png_first_chunk,
    .end_rule = make_carried_walk<PngProgress, find_png_end>,
    .check = png_verdict,
    .reassemble = png_reassemble,
};

}  // namespace salvik
