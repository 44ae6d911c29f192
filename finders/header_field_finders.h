// Structure finders that decide from a few header fields, or from one
// forward pass: BMP, GIF, ISO 9660 images, PE executables and JSON objects.
//
// Each is a `Finder`: it takes the scan buffer and `idx`, the first byte of
// the header match, makes its tests in a fixed order and stops at the first
// that gives an outcome. A test whose bytes are not all in the buffer answers
// need_more. Fields are little-endian. None gives an `ext_used`.
#pragma once

#include <cstdint>

#include "engine/finder_result.h"

namespace salvik {

/// "BM": the file size at `idx` + 2 (from 54 to the bmp row's max_size),
/// then a known DIB header size at `idx` + 14 and a pixel-data offset at
/// `idx` + 10 from the end of the DIB header up to the file size; else
/// not_a_file. Located over the file size once it is in the buffer.
FinderResult find_bmp_end(ByteView buf, uint64_t idx);

/// "GIF87a" / "GIF89a": walks the block structure (screen descriptor, global
/// colour table, extensions, images with their local colour tables and data
/// sub-blocks) up to the trailer 3B, and is located just past it. Where the
/// structure breaks before a trailer it is located up to the break, so the
/// piece keeps its bytes for the integrity check to judge. need_more while
/// the walk runs past the buffer's end; never not_a_file.
FinderResult find_gif_end(ByteView buf, uint64_t idx);

/// 01 "CD001" 01: a primary volume descriptor 32768 bytes into its image
/// (real_start = `idx` - 32768, not_a_file when that lies before the
/// buffer). Reads the volume space size (`idx` + 80) and the logical block
/// size (`idx` + 128); the image is their product, which must exceed 32768
/// and stay within the iso row's max_size.
FinderResult find_iso_end(ByteView buf, uint64_t idx);

/// "MZ": follows e_lfanew to the "PE\0\0" signature and its section table;
/// the file ends at the furthest of the last section's raw-data end, the
/// certificate table's end (data directory 4, a file offset and a size) and
/// the COFF string table's end, each counted only within the exe row's
/// max_size from the match. not_a_file when the signature is wrong, when
/// e_lfanew lies beyond a DOS stub's reach, or when the section table or a
/// section's end lies beyond max_size; need_more until the end, and the
/// string table's size field, are in the buffer.
FinderResult find_exe_end(ByteView buf, uint64_t idx);

/// "{\"": one pass that counts brace depth and passes over strings; located
/// through the brace that brings the depth back to 0. Outside strings only
/// whitespace, letters, digits and + , - . : [ ] ' _ may appear; any other
/// byte there is not_a_file. need_more when the buffer ends first.
FinderResult find_json_end(ByteView buf, uint64_t idx);

}  // namespace salvik
