// What Salvik knows of one file kind, in one record: its row of the
// signature table and every rule the scan and the writer ask of the kind.
// Code outside a kind's own files asks this record; it never tests a key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "finders/common/carve_status.h"
#include "finders/common/end_rule.h"
#include "finders/common/finder_result.h"
#include "finders/common/reassembly.h"
#include "finders/common/units.h"

namespace salvik {

using namespace std::string_view_literals;

/// One row's entry. `header` and `footer` are raw byte strings; an empty
/// `footer` means the kind has none.
struct SignatureEntry {
  std::string_view label;   // beside the kind's check box
  std::string_view header;  // 2 to 21 bytes that open a file
  std::string_view footer;  // 2 to 8 bytes that close one, or empty
  std::string_view ext;     // the folder, the file names, without the dot
  uint64_t max_size = 0;    // the longest piece written, and held pending
};

struct SignatureRow {
  std::string_view key;  // unique, lower case; names serials and files
  SignatureEntry entry;
};

struct Kind;

/// A test of the bytes right after a short header, which chance matches in
/// machine code and noise fail and files of the kind pass: found (at the
/// match) when a file may start there, open while the bytes it reads are
/// not all in the buffer, none when no file of the kind starts there.
using OpeningCheck = PieceEnd (*)(ByteView buf, uint64_t idx);

/// Builds the end rule of one search over the scan. With `carry` the rule
/// may keep how far it has read a pending match from round to round; without
/// it every call decides from scratch (the plain search the tests hold the
/// fast one to).
using MakeEndRule = std::unique_ptr<EndRule> (*)(const Kind& kind, bool carry);

/// The verdict on a piece whose end the kind's rules established: valid
/// when the piece's own structure proves it whole, corrupted when it shows
/// the piece cut or damaged, unverifiable when it cannot tell.
using IntegrityCheck = CarveStatus (*)(ByteView piece);

/// The check of a kind whose bytes prove nothing (text).
inline CarveStatus unverifiable(ByteView) { return CarveStatus::uncertain; }

struct Kind {
  SignatureRow row;
  /// Rows whose files state their own length or structure end where their
  /// finder says.
  Finder finder = nullptr;
  /// Where the header lies in a file of the kind; the finder places the
  /// file's start that many bytes before the match.
  uint64_t header_at = 0;
  /// Footer rows: the test of the bytes after the header, if any, and the
  /// rule that finds the end.
  OpeningCheck opening_check = nullptr;
  MakeEndRule end_rule = nullptr;
  /// The footer is searched with ASCII letters in either case.
  bool footer_ignores_case = false;
  /// Text formats: one line break after the end belongs to the piece.
  bool takes_line_break = false;
  /// The row's search goes on behind a piece rather than right after its
  /// header: an archive's members open with the archive's own header.
  bool search_resumes_behind_piece = false;
  IntegrityCheck check = nullptr;
  /// About how many bytes the check takes beside the piece, per byte of it:
  /// a decoder that holds a whole image, or an archive's dictionary, takes
  /// many times the piece.
  uint32_t check_memory_per_byte = 1;
  /// Extensions a finder may file a piece under in place of the row's.
  std::span<const std::string_view> other_exts = {};
  /// Puts a fragmented file of the kind back together, for kinds whose
  /// structure shows where a file breaks.
  Reassemble reassemble = nullptr;

  std::string_view key() const { return row.key; }
};

}  // namespace salvik
