// BMP images: "BM" and a file header that states the file's size.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// "BM": the file size at `idx` + 2 (from 54 to the bmp row's max_size),
/// then a known DIB header size at `idx` + 14 and a pixel-data offset at
/// `idx` + 10 from the end of the DIB header up to the file size; else
/// not_a_file. Located over the file size once it is in the buffer. Fields
/// are little-endian.
FinderResult find_bmp_end(ByteView buf, uint64_t idx);

inline constexpr Kind BMP_KIND = {
    .row = {"bmp", {"BMP Images", "BM"sv, ""sv, "bmp", 20 * MiB}},
    .finder = find_bmp_end,
    .check = sound_by_its_finder,
};

}  // namespace salvik
