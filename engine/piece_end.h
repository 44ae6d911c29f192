// Where a piece of a footer row ends, beyond the plain "first footer after
// the header" rule: the format's own structure decides for JPEG, PDF and ZIP,
// and text formats keep the line break that closes them.
//
// Each function reads `buf` only and keeps nothing between calls. `idx` is
// the position of the header match. `final` is true in the final sweep, when
// no more bytes will ever follow the buffer: the function then decides with
// what is there instead of asking to wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/finder_result.h"

namespace salvik {

/// The answer of an end rule: the piece ends at `end` (exclusive), or its end
/// is not (yet) in the buffer.
struct PieceEnd {
  bool found = false;
  uint64_t end = 0;

  static PieceEnd at(uint64_t end) { return {true, end}; }
  static PieceEnd open() { return {}; }
  bool operator==(const PieceEnd&) const = default;
};

/// JPEG: walks the length-prefixed marker segments from the start-of-image
/// at `idx`; the piece ends after the first FF D9 that is a real marker
/// (so a thumbnail's end inside APP1 is passed over). When the marker
/// structure breaks, the first FF D9 after the 3-byte header ends it. Open
/// while the walk runs past the buffer's end.
PieceEnd find_jpeg_end(ByteView buf, uint64_t idx, bool final);

/// PDF: a linearized file whose dictionary in its first 1024 bytes states a
/// length /L of at most `max_size` ends /L bytes after `idx`, provided
/// "%%EOF" lies in its last 32 bytes; otherwise the piece ends after the
/// first "%%EOF". Either way, while the bytes after an "%%EOF" and its line
/// break open another body section ("N G obj" or "xref"), an incremental
/// update follows and the piece goes on to the next "%%EOF". Open while the
/// bytes that decide are not all in the buffer (unless `final`).
PieceEnd find_pdf_end(ByteView buf, uint64_t idx, uint64_t max_size,
                      bool final);

/// ZIP: the piece whose footer 50 4B 05 06 starts at `footer_pos` takes in
/// the end-of-central-directory record whole: 18 more bytes and the comment
/// whose length the record states. Open while they are not in the buffer;
/// when `final`, clipped at the buffer's end.
PieceEnd zip_record_end(ByteView buf, uint64_t footer_pos, bool final);

/// Text formats end with a line break after their closing mark: one LF,
/// CR LF or CR at `end` belongs to the piece. Open when the buffer ends
/// before the next byte (or between CR and a possible LF) and not `final`.
PieceEnd take_line_break(ByteView buf, uint64_t end, bool final);

/// First position p >= from where `needle` occurs in `buf`, comparing ASCII
/// letters without regard to case; buf.size() when there is none.
uint64_t find_ignoring_case(ByteView buf, uint64_t from, std::string_view needle);

}  // namespace salvik
