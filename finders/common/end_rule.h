// How a footer row's piece ends: the answer of an end rule, the rule object
// that one search over the scan keeps, and the plain rule most footer kinds
// use (the first footer after the header).
//
// Every function and rule reads `buf` only. `idx` is the position of the
// header match. `final` is true in the final sweep, when no more bytes will
// ever follow the buffer: a rule then decides with what is there instead of
// asking to wait.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "finders/common/finder_result.h"

namespace salvik {

struct Kind;

/// The answer of an end rule: located (the piece ends at `end`, exclusive),
/// need_more (its end is not yet in the buffer) or not_a_file (no file of
/// the kind starts at the match). A located piece that is not `whole` stops
/// where another file begins, before its own end was found.
struct PieceEnd {
  FinderOutcome outcome = FinderOutcome::need_more;
  uint64_t end = 0;
  bool whole = true;

  static PieceEnd at(uint64_t end) {
    return {FinderOutcome::located, end, true};
  }
  static PieceEnd cut_short(uint64_t end) {
    return {FinderOutcome::located, end, false};
  }
  static PieceEnd open() { return {}; }
  static PieceEnd none() { return {FinderOutcome::not_a_file, 0, true}; }
  bool found() const { return outcome == FinderOutcome::located; }
  bool no_file() const { return outcome == FinderOutcome::not_a_file; }
  bool operator==(const PieceEnd&) const = default;
};

/// Buffer positions [begin, end) of a file.
struct FileSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const FileSpan&) const = default;
};

/// The end rule of one row for the length of one scan. Between calls it may
/// keep how far it read a pending match; the buffer may only have grown at
/// its end in between, or dropped its first bytes (`shift`).
class EndRule {
 public:
  virtual ~EndRule() = default;
  /// Where the file whose header match is at `idx` ends; the rule's
  /// opening check, if any, has passed.
  virtual PieceEnd end_of(ByteView buf, uint64_t idx, bool final) = 0;
  /// The buffer has dropped its first `count` bytes.
  virtual void shift(uint64_t count) { (void)count; }
  /// Whole files of the kind that the last located piece holds inside it
  /// (an archive stored in an archive), in order; the scan carves them too.
  virtual std::span<const FileSpan> files_inside() const { return {}; }
};

/// The end rule of a kind whose walk keeps how far it read a pending match
/// in a `Progress` (JpegProgress, PngProgress, PdfProgress): the walk, given
/// the progress when `carry`, none otherwise.
template <typename Progress,
          PieceEnd (*Walk)(ByteView, uint64_t, bool, Progress*)>
class CarriedWalk final : public EndRule {
 public:
  explicit CarriedWalk(bool carry) : carry_(carry) {}
  PieceEnd end_of(ByteView buf, uint64_t idx, bool final) override {
    return Walk(buf, idx, final, carry_ ? &progress_ : nullptr);
  }
  void shift(uint64_t count) override { progress_.shift(count); }

 private:
  bool carry_;
  Progress progress_;
};

/// The factory of CarriedWalk, for a kind's description.
template <typename Progress,
          PieceEnd (*Walk)(ByteView, uint64_t, bool, Progress*)>
std::unique_ptr<EndRule> make_carried_walk(const Kind&, bool carry) {
  return std::make_unique<CarriedWalk<Progress, Walk>>(carry);
}

/// The first footer of `kind` that begins after its header, found ignoring
/// ASCII case where the kind says so. A pending match's search goes on
/// where it stopped when `carry`.
class FooterSearch final : public EndRule {
 public:
  FooterSearch(const Kind& kind, bool carry);
  PieceEnd end_of(ByteView buf, uint64_t idx, bool final) override;
  void shift(uint64_t count) override;

  /// Where the footer begins; buf.size() while there is none yet.
  uint64_t find_footer(ByteView buf, uint64_t idx);

 private:
  std::string_view header_;
  std::string_view footer_;
  bool ignore_case_;
  bool carry_;
  struct {
    uint64_t idx = UINT64_MAX;
    uint64_t from = 0;
  } resume_;
};

/// The factory of FooterSearch, for a kind's description.
std::unique_ptr<EndRule> make_footer_search(const Kind& kind, bool carry);

/// Text formats end with a line break after their closing mark: one LF,
/// CR LF or CR at `end` belongs to the piece. Open when the buffer ends
/// before the next byte (or between CR and a possible LF) and not `final`.
PieceEnd take_line_break(ByteView buf, uint64_t end, bool final);

}  // namespace salvik
