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
#include <optional>
#include <string_view>

#include "engine/finder_result.h"

namespace salvik {

/// The answer of an end rule: the piece ends at `end` (exclusive), or its end
/// is not (yet) in the buffer, or no file of the kind starts at the match.
struct PieceEnd {
  bool found = false;
  uint64_t end = 0;
  bool no_file = false;

  static PieceEnd at(uint64_t end) { return {true, end, false}; }
  static PieceEnd open() { return {}; }
  static PieceEnd none() { return {false, 0, true}; }
  bool operator==(const PieceEnd&) const = default;
};

/// How far an end rule has read a file whose end was not yet in the buffer,
/// kept by the caller between calls for one match (`idx`; any other match
/// starts afresh). The buffer may only have grown at its end in between;
/// when it drops its first bytes, `shift` moves the positions with it.
struct JpegProgress {
  uint64_t idx = UINT64_MAX;
  uint64_t pos = 0;      // where the walk or the search goes on
  uint64_t markers = 0;  // markers walked so far
  bool in_scan_data = false;
  bool broken = false;  // searching for the first FF D9 instead
  void shift(uint64_t count) {
    if (idx == UINT64_MAX || idx < count) {
      *this = {};  // its match has left the buffer
      return;
    }
    idx -= count;
    pos -= count;
  }
};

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

/// JPEG: walks the marker segments from the start-of-image at `idx` (FF D8),
/// passing over each length-prefixed segment whole (so the end of an EXIF
/// thumbnail inside APP1 is not taken) and over the entropy-coded data of
/// every scan; the piece ends after the first FF D9 met as a marker. When the
/// structure breaks (no FF where a marker must stand, FF 00 or FF D8 as a
/// marker, a length below 2), the first FF D9 at or after idx + 3 ends it,
/// open when there is none. Open, also when `final`, while the walk runs
/// past the buffer's end: a truncated photo must not end at its thumbnail.
/// None when the marker right after the start-of-image is one that no JPEG
/// opens with (an APPn, DQT, DRI, SOFn, DHT or COM segment comes first).
///
/// `progress`, when given, carries the walk from one call to the next for
/// the same match, so that a photo held for many rounds is walked once.
PieceEnd find_jpeg_end(ByteView buf, uint64_t idx, bool final,
                       JpegProgress* progress = nullptr);

/// PDF: a linearized file, whose "/Linearized" dictionary lies whole in the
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
PieceEnd find_pdf_end(ByteView buf, uint64_t idx, uint64_t max_size,
                      bool final, PdfProgress* progress = nullptr);

/// ZIP: the piece whose footer 50 4B 05 06 starts at `footer_pos` takes in
/// the end-of-central-directory record whole: 18 more bytes and the comment
/// whose length the record states. Open while they are not in the buffer;
/// when `final`, clipped at the buffer's end.
PieceEnd zip_record_end(ByteView buf, uint64_t footer_pos, bool final);

/// ZIP: where the archive whose end-of-central-directory record starts at
/// `footer_pos` began, by the record's directory size and offset: the
/// directory ends where the record starts and lies that many bytes from
/// the archive's start. nullopt when the record cannot tell: its fields not
/// in the buffer, marked for ZIP64, or reaching before the buffer's start.
std::optional<uint64_t> zip_archive_start(ByteView buf, uint64_t footer_pos);

/// Checks of the bytes right after a short header, which chance matches in
/// machine code and noise fail and files of the kind always pass. Each is
/// open while the bytes it reads are not all in the buffer, none when the
/// match opens no file of the kind, and found (at `idx`) when it may.
///
/// ZIP: the local file header at `idx` states a version needed to extract
/// of at most 6.3, a compression method that the format defines, and a name
/// of at least one byte with no NUL in it.
PieceEnd zip_local_header(ByteView buf, uint64_t idx);

/// PNG: the signature at `idx` is followed by the IHDR chunk's length (13)
/// and type, which the format requires first.
PieceEnd png_first_chunk(ByteView buf, uint64_t idx);

/// PDF: "%PDF-" at `idx` is followed by a version: a digit, a dot, a digit.
PieceEnd pdf_version(ByteView buf, uint64_t idx);

/// Text formats end with a line break after their closing mark: one LF,
/// CR LF or CR at `end` belongs to the piece. Open when the buffer ends
/// before the next byte (or between CR and a possible LF) and not `final`.
PieceEnd take_line_break(ByteView buf, uint64_t end, bool final);

}  // namespace salvik
