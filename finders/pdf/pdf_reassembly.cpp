// Putting a fragmented PDF back together with the file's own map: the
// cross-reference sections at its end give every object's offset in the
// file, so where an object's header "N G obj" lies on the source tells how
// far its part of the file was moved. Objects are looked up in file order
// at the shift of the object before them; the first one not there is past
// a break, and is looked for at the next shifts (a whole number of clusters
// further), nearest first. The break itself is the cluster boundary, inside
// the object before, at which that object reads whole on the joined bytes.
//
// What an assembly it answers proves: the PDF check passes on the joined
// bytes (every in-use entry of every section, from the last startxref back
// through /Prev and /XRefStm, holds the "N G obj" it names), and at each
// junction the object across it reads whole there: its dictionary parses,
// its stream's "endstream" lies where /Length (direct or indirect) says, and
// "endobj" and nothing but white space come before the next object. A
// stream coded with FlateDecode must also inflate to its end with zlib's
// checksum right, one with DCTDecode decode whole with libjpeg up to its
// end-of-image marker, with at most white space or that marker again after
// it. A baseline photo's break is first pinned by the scan decoder of
// jpeg_scan.h, which meets damage within a few hundred bytes of foreign
// data, and each boundary below that tried by resuming it there; since its
// entropy-coded data falls back into step after foreign bytes, a join
// inside a photo is answered only when one boundary alone decodes it
// through. For any other stream across a junction every boundary inside it
// keeps the structure, so the assembly is answered only when all such
// boundaries give the same bytes. Each part after the first starts in a
// cluster that no other carved file holds or begins in.
//
// A cut when the rest is not found runs to the cluster boundary after the
// last object read whole, or, inside a baseline photo, to the last one
// before where the scan decoder met damage. That may take in a cluster of
// scan data of the same photo that lay after the break; a photo's bytes
// changed where they still decode cannot be told at all.
//
// What it does not handle: a section whose bytes a break splits, two breaks
// with no object of the map between them (inside one large image), parts
// out of order on the source (each is looked for further on), an update
// whose "%%EOF" ended the carve where an older revision's did. Objects
// inside object streams are covered by their stream's checksum, not by an
// offset of their own. A linearized file is read by its last startxref,
// which names the first page's section, and its /Prev, like any other.
#include <algorithm>
#include <set>

#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"
#include "finders/pdf/pdf.h"
#include "finders/pdf/pdf_lexer.h"
#include "finders/pdf/pdf_reassembly_parts.h"

namespace salvik {
namespace {

using namespace pdf_reassembly;

// The most %%EOFs tried as this file's end, past the carved piece.
constexpr size_t MOST_TAILS = 8;
// How far past the piece the end is looked for.
constexpr uint64_t TAIL_SEARCH = 16 * MiB;
constexpr uint64_t SEARCH_CHUNK = 256 * 1024;
// startxref and its offset lie in the 1 KiB before the %%EOF.
constexpr uint64_t TAIL_BYTES = 1024 + 64;
constexpr uint64_t FIRST_WINDOW = 64 * 1024;
constexpr uint64_t MOST_WINDOW = 16 * MiB;  // one section's bytes
constexpr size_t MOST_SECTIONS = 64;

// The file's map as read from a tail: every in-use entry and section, and
// how far the tail's part was moved.
struct Map {
  uint64_t tail_shift = 0;
  uint64_t length = 0;  // the file's, in file coordinates
  std::vector<Anchor> anchors;
};

// Where the section at file offset `off` lies: the first shift of `shifts`
// at which the source holds a section's opening, or nullopt.
std::optional<uint64_t> locate_section(Cx& cx, uint64_t off,
                                       const std::vector<uint64_t>& shifts) {
  for (uint64_t s : shifts) {
    if (cx.probes_left == 0) return std::nullopt;
    --cx.probes_left;
    const uint64_t at = cx.start + off + s;
    if (at >= cx.source.size()) continue;
    std::vector<uint8_t> b;
    if (!cx.read(at, PROBE, b)) return std::nullopt;
    if (opens_section(ByteView(b.data(), b.size()))) return s;
  }
  return std::nullopt;
}

// 0 (a section before any break), then `most` down to one cluster: tables
// lie close before the end that names them.
std::vector<uint64_t> section_shifts(const Cx& cx, uint64_t most) {
  std::vector<uint64_t> out = {0};
  for (uint64_t s = most; s > 0 && out.size() < MAX_GAP_CLUSTERS;
       s -= cx.cluster)
    out.push_back(s);
  return out;
}

// Reads the section at source offset `at`, no further than `end`, in a
// window that grows while the section runs past it.
std::optional<PdfSection> read_section_at(Cx& cx, uint64_t at, uint64_t end,
                                          bool stream_only) {
  for (uint64_t window = FIRST_WINDOW;; window *= 4) {
    const uint64_t n = std::min({window, end - at, MOST_WINDOW});
    std::vector<uint8_t> b;
    if (!cx.read(at, n, b)) return std::nullopt;
    PdfSection s = read_pdf_section(ByteView(b.data(), b.size()), stream_only);
    if (s.fault == PdfFault::none) return s;
    if (n < window || n == MOST_WINDOW) return std::nullopt;
  }
}

// The map that the "startxref" before the %%EOF ending at source offset
// `eof_end` gives, with each section found at a shift.
std::optional<Map> read_map(Cx& cx, uint64_t eof_end) {
  if (eof_end <= cx.start + 5) return std::nullopt;
  const uint64_t from = std::max(cx.start, eof_end - TAIL_BYTES);
  std::vector<uint8_t> tail;
  if (!cx.read(from, eof_end - from, tail)) return std::nullopt;
  uint64_t xref = 0;
  if (read_pdf_tail(ByteView(tail.data(), tail.size()), xref) != PdfFault::none)
    return std::nullopt;
  if (cx.start + xref >= eof_end) return std::nullopt;
  // The largest shift that leaves a section at `off` before the end.
  auto most = [&](uint64_t off) {
    return (eof_end - 1 - cx.start - off) / cx.cluster * cx.cluster;
  };
  Map map;
  std::set<uint64_t> seen;
  std::vector<std::pair<uint64_t, bool>> todo = {{xref, false}};
  while (!todo.empty()) {
    const auto [off, stream_only] = todo.back();
    todo.pop_back();
    if (!seen.insert(off).second) continue;
    if (seen.size() > MOST_SECTIONS || cx.start + off >= eof_end)
      return std::nullopt;
    const std::optional<uint64_t> shift =
        locate_section(cx, off, section_shifts(cx, most(off)));
    if (!shift) return std::nullopt;
    // The tail lies with the section furthest on, just before it.
    map.tail_shift = std::max(map.tail_shift, *shift);
    const uint64_t at = cx.start + off + *shift;
    std::optional<PdfSection> s = read_section_at(cx, at, eof_end, stream_only);
    if (!s) return std::nullopt;
    map.anchors.push_back({off, 0, 0, true});
    for (const PdfXrefEntry& e : s->entries)
      map.anchors.push_back({e.offset, e.number, e.generation, false});
    if (!stream_only && s->prev) todo.emplace_back(*s->prev, false);
    if (!stream_only && s->xref_stm) todo.emplace_back(*s->xref_stm, true);
  }
  std::vector<uint8_t> line;
  if (!cx.read(eof_end, 2, line)) return std::nullopt;
  map.length = eof_end - cx.start - map.tail_shift +
               line_break_length(ByteView(line.data(), line.size()));
  std::sort(
      map.anchors.begin(), map.anchors.end(),
      [](const Anchor& a, const Anchor& b) { return a.offset < b.offset; });
  map.anchors.erase(std::unique(map.anchors.begin(), map.anchors.end()),
                    map.anchors.end());
  if (map.anchors.back().offset >= map.length) return std::nullopt;
  return map;
}

// What the walk over the map's anchors came to.
struct Walk {
  std::optional<Layout> layout;  // every anchor found
  bool broke = false;            // some anchor was not at shift 0
  uint64_t right = 0;            // bytes known right when not put together
};

// Finds each anchor at the shift of the one before it, or past a break at
// a larger one, and the break between them.
Walk walk(Cx& cx, const Map& map) {
  Walk w;
  Layout layout;
  const Anchor* before = nullptr;
  for (const Anchor& b : map.anchors) {
    if (holds(cx, layout, b)) {
      before = &b;
      continue;
    }
    w.broke = true;
    // Past the first break only the bytes before it are known right.
    w.right = layout.parts.size() > 1 ? layout.parts[1].from
                                      : right_before(cx, map.anchors, b);
    std::optional<Layout> next;
    for (uint64_t s2 = layout.parts.back().shift + cx.cluster;
         s2 <= map.tail_shift && !next; s2 += cx.cluster) {
      if (cx.probes_left == 0 || cx.failed) return w;
      --cx.probes_left;
      if (cx.start + b.offset + s2 >= cx.source.size()) break;
      if (holds_at_shift(cx, layout, b, s2))
        next = join(cx, layout, map.anchors, before, b, s2);
    }
    if (!next) return w;
    layout = std::move(*next);
    before = &b;
  }
  if (layout.parts.back().shift != map.tail_shift) return w;
  w.layout = std::move(layout);
  return w;
}

// One past each "%%EOF" that may end the file: the carved piece's own end,
// then those found on after it, nearest first.
class Tails {
 public:
  Tails(Cx& cx, uint64_t carved_end) : cx_(cx), end_(carved_end) {}

  std::optional<uint64_t> next() {
    if (given_ == 0) {
      ++given_;
      // The piece ends after an %%EOF, or after the line break behind it.
      const uint64_t from = end_ > cx_.start + 8 ? end_ - 8 : cx_.start;
      std::vector<uint8_t> b;
      if (cx_.read(from, end_ - from, b)) {
        const ByteView v(b.data(), b.size());
        searched_ = end_;
        for (uint64_t p = v.size() >= 5 ? v.size() - 5 : 0;; --p) {
          if (holds_at(v, p, "%%EOF")) return from + p + 5;
          if (p == 0) break;
        }
      }
      searched_ = end_;
    }
    while (given_ < MOST_TAILS && searched_ < end_ + TAIL_SEARCH &&
           searched_ < cx_.source.size()) {
      std::vector<uint8_t> b;
      const uint64_t from = searched_ > 4 ? searched_ - 4 : 0;
      if (!cx_.read(from, SEARCH_CHUNK, b) || b.size() < 5) return std::nullopt;
      const ByteView v(b.data(), b.size());
      const uint64_t p = find_bytes(v, searched_ - from, "%%EOF");
      if (p < v.size() && from + p + 5 <= from + v.size()) {
        searched_ = from + p + 5;
        ++given_;
        return searched_;
      }
      searched_ = from + v.size();
    }
    return std::nullopt;
  }

 private:
  Cx& cx_;
  uint64_t end_;
  size_t given_ = 0;
  uint64_t searched_ = 0;
};

}  // namespace

Reassembly pdf_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source) {
  Cx cx(start, source);
  std::optional<uint64_t> right;
  bool broke = false;
  Tails tails(cx, start + carved_length);
  while (std::optional<uint64_t> eof_end = tails.next()) {
    std::optional<Map> map = read_map(cx, *eof_end);
    if (cx.failed) break;
    if (!map || map->length > PDF_KIND.row.entry.max_size) continue;
    Walk w = walk(cx, *map);
    if (cx.failed) break;
    // Each map's objects found before its break were read at shift 0,
    // so what it knows right is right, whichever file the map is of.
    if (w.broke) right = std::max(right.value_or(0), w.right);
    broke = broke || w.broke;
    if (!w.layout) continue;
    // All at shift 0: the file lies whole where it was carved from.
    if (w.layout->parts.size() == 1) return Reassembly::no_break();
    if (accepted(cx, *w.layout, map->length))
      return Reassembly::found(w.layout->fragments(start, map->length));
    if (cx.failed) break;
  }
  // A failed read ends the work on the file: what is known is answered.
  if (cx.failed)
    return right > uint64_t{0} ? Reassembly::broken_at(*right)
                               : Reassembly::no_break();
  // The objects walked from the file's start show where the first of them
  // stops reading whole, with or without a map.
  const std::optional<uint64_t> walked = right_by_objects(cx, carved_length);
  if (!broke && !walked) return Reassembly::no_break();
  const uint64_t n = std::max(right.value_or(0), walked.value_or(0));
  return n > 0 ? Reassembly::broken_at(n) : Reassembly::no_break();
}

}  // namespace salvik
