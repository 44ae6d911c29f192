// The pieces of the PDF reassembly: the file laid out on the source as
// parts moved by whole clusters, the places its map names, and the joins
// between parts. Private to pdf_reassembly.cpp and its helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "finders/finder_result.h"
#include "finders/reassembly.h"

namespace salvik::pdf_reassembly {

// Bytes read at a place the map names: "N G obj" or the opening of a
// section, and the byte before it.
inline constexpr uint64_t PROBE = 48;
// An object that lies across a break is read whole; none larger is.
inline constexpr uint64_t MOST_OBJECT = 64ull << 20;

/// What one reassembly shares: the file's start, the source and what may
/// still be spent on it.
struct Cx {
  Cx(uint64_t start_, FragmentSource& source_)
      : start(start_), source(source_), cluster(source_.cluster_size()) {}
  uint64_t start;
  FragmentSource& source;
  uint64_t cluster;
  uint64_t probes_left = 4 * MAX_GAP_CLUSTERS;  // short reads at a place
  int trials_left = MAX_TRIALS;  // streams decoded or files checked whole
  bool failed = false;           // a read failed: give up on the file

  /// Replaces `out` with the source's bytes [at, at + n), fewer at its end;
  /// false, and `failed` set, when they cannot be read.
  bool read(uint64_t at, uint64_t n, std::vector<uint8_t>& out);
};

/// A place the file's map names: an object's header, or a section.
struct Anchor {
  uint64_t offset = 0;  // in the file
  uint64_t number = 0;
  uint64_t generation = 0;
  bool section = false;
  bool operator==(const Anchor&) const = default;
};

/// From file offset `from` on, the file's bytes lie `shift` bytes further on
/// the source than where an unbroken file would have them.
struct Part {
  uint64_t from = 0;
  uint64_t shift = 0;
};

/// The file on the source: parts in file order, the first from offset 0 at
/// shift 0; the last runs on to the file's end.
struct Layout {
  std::vector<Part> parts = {Part{}};

  /// The file's bytes [off, off + n) into `out` (replaced), read part by
  /// part; fewer where the source ends.
  bool read(Cx& cx, uint64_t off, uint64_t n, std::vector<uint8_t>& out) const;

  /// The source's stretches that hold the file's first `length` bytes.
  std::vector<Fragment> fragments(uint64_t start, uint64_t length) const;
};

/// Whether `bytes` open (after white space) a section: "xref", or the
/// "N G obj" of an xref stream.
bool opens_section(ByteView bytes);

/// 2 for CR LF, 1 for LF or CR, 0 otherwise, at the start of `bytes`.
uint64_t line_break_length(ByteView bytes);

/// Whether the layout puts the anchor's header where the map says.
bool holds(Cx& cx, const Layout& layout, const Anchor& a);

/// Whether the anchor's header lies `shift` bytes on, or straddles the
/// next cluster boundary with its first bytes at the layout's last shift.
bool holds_at_shift(Cx& cx, const Layout& layout, const Anchor& a,
                    uint64_t shift);

/// How many of the file's first bytes are right when the first break lies
/// before anchor `b`, every anchor before it found at shift 0.
uint64_t right_before(Cx& cx, const std::vector<Anchor>& anchors,
                      const Anchor& b);

/// The layout with one more part, at `shift`, from the one cluster boundary
/// between anchor `a` (null: the file's header) and anchor `b` at which
/// what lies between them reads right on the joined bytes: a stream whose
/// coding carries a check (FlateDecode, DCTDecode) decodes whole; otherwise
/// every boundary that keeps the structure must give the same bytes.
/// nullopt when none does, or several that differ.
std::optional<Layout> join(Cx& cx, const Layout& layout,
                           const std::vector<Anchor>& anchors, const Anchor* a,
                           const Anchor& b, uint64_t shift);

/// Whether the file of `length` bytes laid out so passes the PDF check on
/// the joined bytes, each part after the first starting in a cluster that
/// no other file holds or begins in.
bool accepted(Cx& cx, const Layout& layout, uint64_t length);

/// Without a map: walks the objects from the file's start at shift 0 and
/// answers how many first bytes are right when the walk meets bytes that
/// are no object before the piece's end; nullopt when it reaches the
/// file's cross-reference sections or the piece's end.
std::optional<uint64_t> right_by_objects(Cx& cx, uint64_t carved_length);

}  // namespace salvik::pdf_reassembly
