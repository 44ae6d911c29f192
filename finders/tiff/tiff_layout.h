// The walk over a TIFF file's IFDs that the TIFF finder and check share:
// which bytes the file's IFDs point to, and the markers that name a raw
// format.
//
// The walk reads the header, then every IFD it reaches: the IFD0 chain by
// its next-IFD links, SubIFDs (330, their chains too), the EXIF (34665),
// GPS (34853) and Interop (40965) IFDs, a Panasonic raw's CameraIFD (0x120)
// and the maker note's IFD where its layout is known (Canon's is a plain
// IFD; Nikon's carries its own TIFF header, Olympus' counts its offsets
// from the note's start; Sony's and Panasonic's open with a name). The
// regions it notes: each IFD, every value of more than 4 bytes,
// strips (273/279), tiles (324/325), and JPEG previews (513/514, RW2's
// JpgFromRaw 0x2E). A maker note's IFD that does not read as one, or does
// not lie inside the note, is left alone (its bytes are still a value of
// the EXIF IFD): no maker documents its layout, so a guess that fails says
// nothing about the file.
//
// Bounded by the file's own bytes: at most 256 IFDs, nested 6 deep, each
// reached once (a loop is a broken file), and 2^22 strip or tile entries
// in all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik::tiff {

/// Offsets and lengths past this are not a file the rows keep.
inline constexpr uint64_t FARTHEST = 100 * 1048576;

/// A JPEG stream the file points to.
struct JpegStream {
  uint64_t begin = 0;
  uint64_t end = 0;
  /// Holds its own tables (a preview, a strip of an IFD without
  /// JPEGTables): libjpeg can decode it alone.
  bool whole = false;
};

struct Layout {
  uint64_t end = 0;  // one past the furthest byte the IFDs point to
  uint16_t magic = 0;
  bool cr2_header = false;  // "CR" and major version 2 at byte 8
  bool dng = false;         // DNGVersion in IFD0
  bool has_subifds = false;
  bool pentax_note = false;  // a maker note opening "AOC\0" or "PENTAX "
  std::string make;          // IFD0's Make, up to 32 bytes
  std::vector<JpegStream> jpegs;
};

enum class WalkOutcome { whole, need_more, broken };

struct Walk {
  WalkOutcome outcome = WalkOutcome::broken;
  Layout layout;
  const char* fault = "";  // why it broke, for the tests' messages
};

/// Walks the TIFF file that starts at `file`'s first byte. need_more when
/// an IFD (or an array of strip offsets) it must read lies past `file`'s
/// end; broken when the header's magic is none of 42, "RO", "RS", 0x55,
/// IFD0 holds no entry or more than 1000, its tags do not ascend or one
/// has a type TIFF does not define, an IFD that is not a maker note's
/// holds more than 4096 entries, any IFD or region lies past FARTHEST or
/// before byte 8, strip or tile offsets come without as many byte counts,
/// or an IFD is reached twice or the bounds above are passed, or when no
/// IFD outside maker notes has a strip or a tile (a JPEG photo's EXIF
/// block, whose IFDs hold a thumbnail at most). Else whole,
/// with `layout.end` the furthest byte (which may lie past `file`'s end).
Walk walk_tiff(ByteView file);

/// The extension the layout's markers name: "orf", "rw2", "cr2", "dng",
/// "nef", "arw", "pef", or "tif".
std::string_view raw_format_of(const Layout& layout);

}  // namespace salvik::tiff
