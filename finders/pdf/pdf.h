// PDF documents: "%PDF-" and a version open them; the last revision's
// "%%EOF" (or a linearized file's stated length) closes them; their
// cross-reference sections, which give every object's offset, judge them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "finders/common/kind.h"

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

/// find_pdf_end bounded by the pdf row's max_size, for its end rule.
PieceEnd find_pdf_row_end(ByteView buf, uint64_t idx, bool final,
                          PdfProgress* progress);

/// Why a piece failed the PDF check, or `none` when it passed.
enum class PdfFault {
  none,
  no_header,         // the piece does not open with "%PDF-"
  no_end,            // no "%%EOF" in its last 32 bytes, or more than white
                     // space after the last one
  no_startxref,      // no "startxref" and offset right before that "%%EOF"
  bad_xref,          // an offset leads outside the piece or to neither an
                     // xref table nor an xref stream, or one of them or its
                     // trailer does not parse
  bad_stream,        // an xref stream's data does not inflate, or holds
                     // fewer entries than its /Index lists
  misplaced_object,  // an in-use entry's offset does not hold the object
                     // "N G obj" it names
  bad_chain,         // /Prev or /XRefStm leads back to a section already
                     // read, or through more sections than any file has
  too_large,         // more entries or decoded bytes than the piece's size
                     // allows: a hostile xref, read no further
  unsupported,       // an xref stream filter or predictor this check does
                     // not decode
};

/// Reads the cross-reference sections of `piece` from the last "startxref"
/// (within the last 1 KiB, before the last "%%EOF", which lies in the last
/// 32 bytes with only white space after it), following /Prev and /XRefStm.
/// Each section is a classic table ("xref", subsections of "n"/"f" entries,
/// "trailer" and its dictionary) or an xref stream ("N G obj" whose
/// dictionary has /Type /XRef, its data inflated and its PNG predictor
/// undone); every in-use entry's offset must hold "N G obj" with the
/// entry's object number and generation. Objects inside object streams
/// (type 2 entries) are not looked at. Answers the first fault found.
///
/// Work and memory are bounded by the piece's size: no more entries, and
/// no more decoded xref bytes, than a small multiple of it. Nothing of the
/// piece is copied.
///
/// What it cannot tell: the xref gives where each object starts, not what
/// it holds, so bytes overwritten inside an object (a page's content
/// stream, an image) with every offset left right pass; so do objects that
/// no xref entry lists.
PdfFault check_pdf(ByteView piece);

/// How an xref stream's data is coded, as its dictionary states it.
struct PdfStreamCoding {
  bool flate = false;      // /Filter /FlateDecode; otherwise no filter
  uint64_t predictor = 1;  // /DecodeParms: 1 none, 2 TIFF, 10 to 15 PNG
  uint64_t columns = 1;    // bytes in a predictor row
  uint64_t colors = 1;
  uint64_t bits = 8;  // per component
};

/// Receives one entry of an xref stream: its three fields, in order.
using PdfEntrySink = std::function<PdfFault(const std::array<uint64_t, 3>&)>;

/// Decodes `data`, the bytes of an xref stream between "stream" and
/// "endstream", as `coding` says, and cuts the decoded bytes into `count`
/// entries of fields `widths` bytes wide (big-endian; a field of width 0
/// reads as 0 and the sink gives it its default), handing each to `sink`
/// and stopping at the first fault it answers. Then reads the deflate
/// stream to its end, so that a damaged checksum shows. bad_xref for a
/// field wider than 8 bytes or no field at all; bad_stream when the data
/// does not inflate or ends before `count` entries; unsupported for a
/// predictor over other than one 8-bit colour. Every decoded byte takes
/// one off `budget`: too_large when it runs out.
PdfFault read_xref_stream(ByteView data, const PdfStreamCoding& coding,
                          const std::array<uint64_t, 3>& widths, uint64_t count,
                          uint64_t& budget, const PdfEntrySink& sink);

/// In a piece that ends with "%%EOF" and white space (the last "%%EOF" in
/// its last 32 bytes), the offset that the "startxref" before it (in the
/// 1 KiB before it) gives, into `startxref`; no_end or no_startxref when
/// they are not there.
PdfFault read_pdf_tail(ByteView piece, uint64_t& startxref);

/// "N G obj" with these numbers starts at `off` of `bytes`, its parts apart
/// by white space, and no token runs into it from the byte before.
bool pdf_object_at(ByteView bytes, uint64_t off, uint64_t number,
                   uint64_t generation);

/// An in-use entry of a cross-reference section: where it says the object
/// `number` of generation `generation` starts.
struct PdfXrefEntry {
  uint64_t number = 0;
  uint64_t generation = 0;
  uint64_t offset = 0;
  bool operator==(const PdfXrefEntry&) const = default;
};

/// One cross-reference section as read_pdf_section found it.
struct PdfSection {
  PdfFault fault = PdfFault::none;    // none when it read whole
  std::vector<PdfXrefEntry> entries;  // objects at an offset, in order read
  std::optional<uint64_t> prev, xref_stm;  // the sections it links to
};

/// Reads the section that starts at the first byte of `bytes` (after white
/// space): a table and its trailer, or (always when `stream_only`) an xref
/// stream, as check_pdf does, with the same bounds, but without looking at
/// the offsets its entries give. Entries inside object streams are left
/// out.
PdfSection read_pdf_section(ByteView bytes, bool stream_only);

/// How a stream's data is coded, as far as a reassembly can judge it.
enum class PdfFilter {
  none,   // no /Filter: nothing in the data shows damage
  flate,  // /FlateDecode alone: zlib's checksum covers the data
  dct,    // /DCTDecode alone: a JPEG photo
  other,  // any other filter or chain
};

/// Where an indirect object ends, as pdf_object_extent read it.
struct PdfObjectExtent {
  uint64_t end = 0;  // one past its "endobj"
  bool stream = false;
  uint64_t data = 0;  // a stream's data: its offset and its /Length
  uint64_t length = 0;
  PdfFilter filter = PdfFilter::none;
};

/// Answers the integer value of the object that a reference "N G R" names,
/// for a stream's indirect /Length; nullopt when it cannot.
using PdfLengthLookup = std::function<std::optional<uint64_t>(
    uint64_t number, uint64_t generation)>;

/// Reads the indirect object "N G obj" at `off` of `bytes`: its value and,
/// for a stream, "stream", a line break, /Length bytes of data (a direct
/// integer, or one `lookup` answers) and "endstream"; then "endobj".
/// nullopt when any of these is not where it should be within `bytes`;
/// `head`, when given, then still gets a stream's data offset, length and
/// filter once they were read.
std::optional<PdfObjectExtent> pdf_object_extent(
    ByteView bytes, uint64_t off, const PdfLengthLookup& lookup,
    PdfObjectExtent* head = nullptr);

/// The integer of "N G obj <integer> endobj" at `off` of `bytes` (an
/// indirect /Length); nullopt when the object is not that.
std::optional<uint64_t> pdf_integer_object(ByteView bytes, uint64_t off,
                                           uint64_t number,
                                           uint64_t generation);

/// valid when check_pdf finds no fault, uncertain when it meets a filter
/// it does not decode, corrupted otherwise.
CarveStatus pdf_verdict(ByteView piece);

/// Puts a fragmented PDF back together by its cross-reference sections:
/// see pdf_reassembly.cpp for what an assembly it answers proves.
Reassembly pdf_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source);

inline constexpr Kind PDF_KIND = {
    .row = {"pdf", {"PDF Documents", "%PDF-"sv, "%%EOF"sv, "pdf", 100 * MiB}},
    .opening_check = pdf_version,
    .end_rule = make_carried_walk<PdfProgress, find_pdf_row_end>,
    .takes_line_break = true,
    .check = pdf_verdict,
    .reassemble = pdf_reassemble,
};

}  // namespace salvik
