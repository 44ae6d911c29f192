// PNG images: the 8-byte signature and the IHDR chunk open them, the IEND
// chunk closes them.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// The signature at `idx` is followed by the IHDR chunk's length (13) and
/// type, which the format requires first (an opening check).
PieceEnd png_first_chunk(ByteView buf, uint64_t idx);

/// Starts with the signature and ends with the IEND chunk and its CRC.
CarveStatus png_verdict(ByteView piece);

inline constexpr Kind PNG_KIND = {
    .row = {"png",
            {"PNG Images", "\x89PNG\r\n\x1A\n"sv, "IEND\xAE\x42\x60\x82"sv,
             "png", 30 * MiB}},
    .opening_check = png_first_chunk,
    .end_rule = make_footer_search,
    .check = png_verdict,
};

}  // namespace salvik
