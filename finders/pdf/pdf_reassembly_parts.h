// The pieces of the PDF reassembly: the file laid out on the source as
// parts moved by whole clusters, the places its map names, and the joins
// between parts. Private to pdf_reassembly.cpp and its helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "finders/common/finder_result.h"
#include "finders/common/reassembly.h"
#include "finders/jpeg/jpeg_scan.h"

namespace salvik::pdf_reassembly {

// Bytes read at a place the map names: "N G obj" or the opening of a
// section, and the byte before it.
inline constexpr uint64_t PROBE = 48;
// An object that lies across a break is read whole; none larger is.
inline constexpr uint64_t MOST_OBJECT = 64ull << 20;

/// A DCTDecode stream's photo as the scan decoder read it from the
/// stream's first byte.
struct DctDecoding {
  JpegScan scan;
  std::vector<ScanState> states;  // a kilobyte apart, from the scan data on
  uint64_t clean = 0;  // where it met damage, else the bytes' end; in the data
  bool ended = false;  // every MCU decoded, the end-of-image marker behind
};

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

  /// decode_dct of `data`, the first bytes of a DCTDecode stream's data at
  /// file offset `at` read at shift 0; the answer is kept and given again
  /// while the same bytes decide it, since the cut at the break and the
  /// search for the rest both ask. Null when the scan decoder does not
  /// read the photo.
  const DctDecoding* photo_at_zero(ByteView data, uint64_t at);

  /// Replaces `out` with the source's bytes [at, at + n), fewer at its end;
  /// false, and `failed` set, when they cannot be read.
  bool read(uint64_t at, uint64_t n, std::vector<uint8_t>& out);

 private:
  struct KeptPhoto {
    uint64_t at = 0, size = 0;
    std::optional<DctDecoding> decoding;
  };
  std::optional<KeptPhoto> kept_photo_;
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
/// every boundary that keeps the structure must give the same bytes. A
/// baseline photo's boundaries are those below where the scan decoder met
/// damage, each first resumed there; one alone must decode it through.
/// nullopt when none does, or several that differ.
std::optional<Layout> join(Cx& cx, const Layout& layout,
                           const std::vector<Anchor>& anchors, const Anchor* a,
                           const Anchor& b, uint64_t shift);

/// Whether the file of `length` bytes laid out so passes the PDF check on
/// the joined bytes, each part after the first starting in a cluster that
/// no other file holds or begins in.
bool accepted(Cx& cx, const Layout& layout, uint64_t length);

/// Decodes `data`, a DCTDecode stream's data (all of it or its first
/// bytes), with the scan decoder; nullopt when it is no baseline photo that
/// decoder reads (progressive, arithmetic-coded, multi-scan).
std::optional<DctDecoding> decode_dct(ByteView data);

/// Whether the photo whose data is `before` (as `d` decoded it) before
/// `cut` and `after` (the stream's whole data on the joined bytes) from
/// `cut` on decodes, from the last state kept before `cut`, through every
/// MCU to an end-of-image marker that lies past `cut`. Reads `after` on
/// from `cut` only as far as it decodes; a rest read past a first stretch
/// spends one of `cx`'s trials, none when none are left.
bool dct_rest_decodes(Cx& cx, const DctDecoding& d, ByteView before,
                      ByteView after, uint64_t cut);

/// Without a map: walks the objects from the file's start at shift 0 and
/// answers how many first bytes are right when the walk meets bytes that
/// are no object before the piece's end; nullopt when it reaches the
/// file's cross-reference sections or the piece's end.
std::optional<uint64_t> right_by_objects(Cx& cx, uint64_t carved_length);

}  // namespace salvik::pdf_reassembly
