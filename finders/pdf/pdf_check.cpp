// The PDF check: the cross-reference sections, read from the last
// "startxref" back through every /Prev, and each object they list found
// at its offset. A cut or shifted file loses its "startxref" or moves its
// objects away from the offsets the xref gives.
//
// Hand-written rather than read with qpdf's library: libqpdf repairs what
// it cannot read (it rebuilds a lost xref by scanning for objects) and
// reports that as warnings, so its success proves little about a carved
// piece, and it would parse every object where only the xref is needed.
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"
#include "finders/pdf/pdf.h"
#include "finders/pdf/pdf_lexer.h"

namespace salvik {
namespace {

using pdf::is_regular;
using pdf::is_space;
using pdf::Lexer;
using pdf::MAX_GAP;

constexpr uint64_t EOF_TAIL = 32;  // the last "%%EOF" starts in these bytes
constexpr uint64_t STARTXREF_TAIL = 1024;
// Incremental updates each add one section; no editor saves this often.
constexpr size_t MAX_SECTIONS = 4096;

// The keys of a trailer or an xref stream's dictionary that the check uses.
struct Trailer {
  std::optional<uint64_t> prev, xref_stm, size, length;
  bool xref_type = false;  // /Type /XRef
  std::vector<uint64_t> widths, index;
  PdfStreamCoding coding;
  bool other_filter = false;
};

bool read_parms(Lexer& lex, PdfStreamCoding& c, int depth) {
  if (lex.keyword("null")) return true;
  return lex.dict(depth, [&](std::string_view key, int d) {
    uint64_t* field = key == "Predictor"          ? &c.predictor
                      : key == "Columns"          ? &c.columns
                      : key == "Colors"           ? &c.colors
                      : key == "BitsPerComponent" ? &c.bits
                                                  : nullptr;
    if (field == nullptr) return lex.skip_value(d);
    std::optional<uint64_t> v = lex.direct_integer();
    if (v) *field = *v;
    return v.has_value();
  });
}

// A value that is one item or an array of items, each read by `one`: how
// many items there were.
template <class One>
std::optional<size_t> one_or_array(Lexer& lex, One one) {
  if (!lex.at("[")) return one() ? std::optional<size_t>(1) : std::nullopt;
  lex.seek(lex.pos() + 1);
  size_t n = 0;
  for (lex.skip_space(); !lex.at("]"); lex.skip_space(), ++n)
    if (!one()) return std::nullopt;
  lex.seek(lex.pos() + 1);
  return n;
}

bool read_trailer(Lexer& lex, Trailer& t) {
  return lex.dict(0, [&](std::string_view key, int d) {
    auto into = [&](std::optional<uint64_t>& field) {
      field = lex.direct_integer();
      return field.has_value();
    };
    if (key == "Prev") return into(t.prev);
    if (key == "XRefStm") return into(t.xref_stm);
    if (key == "Size") return into(t.size);
    if (key == "Length") return into(t.length);
    if (key == "W") return lex.integers(t.widths);
    if (key == "Index") return lex.integers(t.index);
    if (key == "Type") {
      std::optional<std::string_view> n = lex.name();
      t.xref_type = n == "XRef";
      return n.has_value();
    }
    if (key == "Filter") {
      std::optional<size_t> n = one_or_array(lex, [&] {
        std::optional<std::string_view> f = lex.name();
        t.coding.flate = f == "FlateDecode";
        return f.has_value();
      });
      // No filter, or FlateDecode alone; a chain is left undecoded.
      t.other_filter = n > size_t{1} || (n == size_t{1} && !t.coding.flate);
      return n.has_value();
    }
    if (key == "DecodeParms")
      return one_or_array(lex, [&] { return read_parms(lex, t.coding, d); })
          .has_value();
    return lex.skip_value(d);
  });
}

// What the sections of one file share: the piece, what is done with each
// in-use entry, and what may still be spent reading them, so that no chain
// of sections works past a small multiple of the piece's size.
struct Context {
  ByteView piece;
  uint64_t entries_left;  // entries of all sections
  uint64_t decoded_left;  // bytes of inflated xref streams
  uint64_t lexed_left;    // bytes of tables, dictionaries and stream data
  // Answers the fault an in-use entry (number, generation, offset) shows.
  std::function<PdfFault(uint64_t, uint64_t, uint64_t)> entry;

  PdfFault spend_entries(uint64_t n) {
    if (n > entries_left) return PdfFault::too_large;
    entries_left -= n;
    return PdfFault::none;
  }
};

// Where the next sections are.
struct Links {
  std::optional<uint64_t> prev, xref_stm;
};

// "N G obj" starts at `off`, with N and G as given, each part apart by
// white space (of any line-break convention), and nothing of another token
// right before it.
bool object_at(ByteView piece, uint64_t off, uint64_t num, uint64_t gen) {
  if (off >= piece.size() || (off > 0 && is_regular(piece[off - 1])))
    return false;
  Lexer lex(piece, off);
  auto gap = [&] {
    uint64_t n = 0;
    while (n <= MAX_GAP && has_bytes(piece, lex.pos(), 1) &&
           is_space(piece[lex.pos()]))
      lex.seek(lex.pos() + 1), ++n;
    return n > 0 && n <= MAX_GAP;
  };
  return lex.integer() == num && gap() && lex.integer() == gen && gap() &&
         lex.keyword("obj") && lex.pos() < piece.size();
}

PdfFault read_table(Context& cx, Lexer& lex, Links& out) {
  for (lex.skip_space(); !lex.keyword("trailer"); lex.skip_space()) {
    std::optional<uint64_t> first = lex.integer();
    lex.skip_space();
    std::optional<uint64_t> count = lex.integer();
    if (!first || !count) return PdfFault::bad_xref;
    if (PdfFault f = cx.spend_entries(*count); f != PdfFault::none) return f;
    for (uint64_t i = 0; i < *count; ++i) {
      lex.skip_space();
      std::optional<uint64_t> off = lex.integer();
      lex.skip_space();
      std::optional<uint64_t> gen = lex.integer();
      lex.skip_space();
      if (!off || !gen) return PdfFault::bad_xref;
      if (lex.keyword("n")) {
        if (PdfFault f = cx.entry(*first + i, *gen, *off); f != PdfFault::none)
          return f;
      } else if (!lex.keyword("f")) {
        return PdfFault::bad_xref;
      }
    }
  }
  lex.skip_space();
  Trailer t;
  if (!read_trailer(lex, t)) return PdfFault::bad_xref;
  out = {t.prev, t.xref_stm};
  return PdfFault::none;
}

PdfFault read_stream(Context& cx, Lexer& lex, Links& out) {
  std::optional<uint64_t> num = lex.integer();
  lex.skip_space();
  std::optional<uint64_t> gen = lex.integer();
  lex.skip_space();
  Trailer t;
  if (!num || !gen || !lex.keyword("obj")) return PdfFault::bad_xref;
  lex.skip_space();
  if (!read_trailer(lex, t) || !t.xref_type) return PdfFault::bad_xref;
  lex.skip_space();
  if (!lex.keyword("stream")) return PdfFault::bad_xref;
  // The data starts after the keyword's line break: CR LF or LF.
  uint64_t from = lex.pos() + (lex.at("\r\n") ? 2 : lex.at("\n") ? 1 : 0);
  if (from == lex.pos() || !t.length || !has_bytes(cx.piece, from, *t.length))
    return PdfFault::bad_xref;
  lex.seek(from + *t.length);
  lex.skip_space();
  if (!lex.keyword("endstream")) return PdfFault::bad_xref;
  if (t.other_filter) return PdfFault::unsupported;
  if (t.widths.size() != 3) return PdfFault::bad_xref;
  if (t.index.empty()) {
    if (!t.size) return PdfFault::bad_xref;
    t.index = {0, *t.size};
  }
  if (t.index.size() % 2 != 0) return PdfFault::bad_xref;
  uint64_t count = 0;
  for (size_t i = 1; i < t.index.size(); i += 2) {
    if (PdfFault f = cx.spend_entries(t.index[i]); f != PdfFault::none)
      return f;
    count += t.index[i];  // at most the piece's size, as spent
  }

  size_t pair = 0;
  uint64_t k = 0;  // entries read of the current pair
  const bool typed = t.widths[0] > 0;
  auto sink = [&](const std::array<uint64_t, 3>& f) {
    while (k == t.index[pair + 1]) pair += 2, k = 0;
    const uint64_t obj = t.index[pair] + k++;
    // Type 1 (the default) is an object at an offset; type 2 one inside
    // an object stream, which no offset locates; others are free or null.
    const bool in_use = typed ? f[0] == 1 : true;
    return in_use ? cx.entry(obj, f[2], f[1]) : PdfFault::none;
  };
  out = {t.prev, t.xref_stm};
  return read_xref_stream(cx.piece.subspan(from, *t.length), t.coding,
                          {t.widths[0], t.widths[1], t.widths[2]}, count,
                          cx.decoded_left, sink);
}

// One section at `off`: a table ("xref") or, otherwise, an xref stream.
// A hybrid file's /XRefStm must lead to a stream.
PdfFault read_section(Context& cx, uint64_t off, bool stream_only, Links& out) {
  if (off >= cx.piece.size()) return PdfFault::bad_xref;
  Lexer lex(cx.piece, off);
  // Some writers point at the line break before "xref".
  for (uint64_t n = 0; n < MAX_GAP && has_bytes(cx.piece, lex.pos(), 1) &&
                       is_space(cx.piece[lex.pos()]);
       ++n)
    lex.seek(lex.pos() + 1);
  const bool table = lex.keyword("xref");
  if (!table) lex.seek(off);
  if (table && stream_only) return PdfFault::bad_xref;
  PdfFault f = table ? read_table(cx, lex, out) : read_stream(cx, lex, out);
  const uint64_t read = lex.pos() - off;
  if (f == PdfFault::none && read > cx.lexed_left) return PdfFault::too_large;
  cx.lexed_left -= std::min(read, cx.lexed_left);
  return f;
}

// The offset that the last "startxref" before the last "%%EOF" gives.
std::optional<uint64_t> last_startxref(ByteView piece, uint64_t eof) {
  const ByteView before = piece.first(eof);
  constexpr std::string_view WORD = "startxref";
  uint64_t found = before.size();
  for (uint64_t p = eof > STARTXREF_TAIL ? eof - STARTXREF_TAIL : 0;
       (p = find_bytes(before, p, WORD)) < before.size(); ++p)
    found = p;
  if (found == before.size()) return std::nullopt;
  Lexer lex(before, found);
  lex.keyword(WORD);
  lex.skip_space();
  std::optional<uint64_t> off = lex.integer();
  lex.skip_space();
  if (lex.pos() != eof) return std::nullopt;
  return off;
}

}  // namespace

PdfFault read_pdf_tail(ByteView piece, uint64_t& startxref) {
  const ByteView tail = tail_of(piece, EOF_TAIL);
  uint64_t in_tail = tail.size();
  for (uint64_t p = 0; (p = find_bytes(tail, p, "%%EOF"sv)) < tail.size(); ++p)
    in_tail = p;
  if (in_tail == tail.size()) return PdfFault::no_end;
  const uint64_t eof = piece.size() - tail.size() + in_tail;
  for (uint64_t p = eof + 5; p < piece.size(); ++p)
    if (!is_space(piece[p])) return PdfFault::no_end;
  std::optional<uint64_t> start = last_startxref(piece, eof);
  if (!start) return PdfFault::no_startxref;
  startxref = *start;
  return PdfFault::none;
}

bool pdf_object_at(ByteView bytes, uint64_t off, uint64_t number,
                   uint64_t generation) {
  return object_at(bytes, off, number, generation);
}

PdfSection read_pdf_section(ByteView bytes, bool stream_only) {
  PdfSection out;
  const uint64_t n = bytes.size();
  Context cx{bytes, n, 16 * n + MiB, 4 * n + 65536,
             [&](uint64_t num, uint64_t gen, uint64_t off) {
               out.entries.push_back({num, gen, off});
               return PdfFault::none;
             }};
  Links links;
  out.fault = read_section(cx, 0, stream_only, links);
  out.prev = links.prev;
  out.xref_stm = links.xref_stm;
  return out;
}

PdfFault check_pdf(ByteView piece) {
  if (!starts_with(piece, "%PDF-"sv)) return PdfFault::no_header;
  uint64_t start = 0;
  if (PdfFault f = read_pdf_tail(piece, start); f != PdfFault::none) return f;

  const uint64_t n = piece.size();
  Context cx{piece, n, 16 * n + MiB, 4 * n + 65536,
             [piece](uint64_t num, uint64_t gen, uint64_t off) {
               return object_at(piece, off, num, gen)
                          ? PdfFault::none
                          : PdfFault::misplaced_object;
             }};
  std::set<uint64_t> seen;
  std::vector<std::pair<uint64_t, bool>> todo = {{start, false}};
  while (!todo.empty()) {
    const auto [off, stream_only] = todo.back();
    todo.pop_back();
    if (!seen.insert(off).second || seen.size() > MAX_SECTIONS)
      return PdfFault::bad_chain;
    Links links;
    if (PdfFault f = read_section(cx, off, stream_only, links);
        f != PdfFault::none)
      return f;
    // A hybrid file's stream holds more entries of its table's section;
    // the chain goes on from the table.
    if (stream_only) continue;
    if (links.prev) todo.emplace_back(*links.prev, false);
    if (links.xref_stm) todo.emplace_back(*links.xref_stm, true);
  }
  return PdfFault::none;
}

CarveStatus pdf_verdict(ByteView piece) {
  switch (check_pdf(piece)) {
    case PdfFault::none:
      return CarveStatus::valid;
    case PdfFault::unsupported:
      return CarveStatus::uncertain;
    default:
      return CarveStatus::corrupted;
  }
}

}  // namespace salvik
