// PDF documents: "%PDF-" and a version open them; the last revision's
// "%%EOF" (or a linearized file's stated length) closes them.
#pragma once

#include <cstdint>

#include "finders/kind.h"

namespace salvik {

/// How far the end rule has read a document whose end was not yet in the
/// buffer, kept between calls for one match as JpegProgress is.
struct PdfProgress {
  uint64_t idx = UINT64_MAX;
  bool revision = false;  // a revision's "%%EOF" has been reached:
  uint64_t eof_end = 0;   // one past that "%%EOF",
  uint64_t end = 0;       // where the piece ends with it
  // A search for "%%EOF" from `search_from` found none before `searched`.
  uint64_t search_from = 0;
  uint64_t searched = 0;
  void shift(uint64_t count) {
    if (idx == UINT64_MAX || idx < count) {
      *this = {};  // its match has left the buffer
      return;
    }
    for (uint64_t* p : {&idx, &eof_end, &end, &search_from, &searched})
      *p -= count;
  }
};

/// A linearized file, whose "/Linearized" dictionary lies whole in the
/// first 1024 bytes from `idx` and states a length /L of at most `max_size`
/// with "%%EOF" in the last 32 bytes of those /L, ends there; otherwise the
/// piece ends after the first "%%EOF" at or after idx + 5. While the bytes
/// after an "%%EOF" and its line break open another body section ("N G obj"
/// or "xref"), an incremental update follows and the piece goes on to the
/// next "%%EOF", never beyond idx + `max_size`.
///
/// The end lies right after an "%%EOF": the line break behind it is left to
/// take_line_break. Only a linearized file whose /L holds more than one line
/// break after its last "%%EOF" ends at idx + /L itself.
///
/// Open while the bytes that decide are not all in the buffer: fewer than
/// 1024 bytes from `idx` without a whole linearization dictionary, /L bytes
/// not yet there, no "%%EOF" yet, or the bytes after one not yet there. When
/// `final`, only a missing first "%%EOF" leaves it open; otherwise the piece
/// ends at the last "%%EOF" reached.
///
/// `progress`, when given, carries the revisions reached and the search for
/// the next "%%EOF" from one call to the next for the same match.
PieceEnd find_pdf_end(ByteView buf, uint64_t idx, uint64_t max_size, bool final,
                      PdfProgress* progress = nullptr);

/// "%PDF-" at `idx` is followed by a version: a digit, a dot, a digit (an
/// opening check).
PieceEnd pdf_version(ByteView buf, uint64_t idx);

/// The end rule of the pdf row: find_pdf_end, its progress carried.
std::unique_ptr<EndRule> make_pdf_end(const Kind& kind, bool carry);

/// Starts with "%PDF-" and holds "%%EOF" in its last 32 bytes.
CarveStatus pdf_verdict(ByteView piece);

inline constexpr Kind PDF_KIND = {
    .row = {"pdf", {"PDF Documents", "%PDF-"sv, "%%EOF"sv, "pdf", 100 * MiB}},
    .opening_check = pdf_version,
    .end_rule = make_pdf_end,
    .takes_line_break = true,
    .check = pdf_verdict,
};

}  // namespace salvik
