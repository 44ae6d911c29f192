// Where one indirect object of a PDF ends: its value read token by token,
// a stream's data passed over by its /Length. The reassembly reads the
// objects that lie across a break this way, on the joined bytes.
#include <optional>
#include <string_view>

#include "finders/pdf/pdf.h"
#include "finders/pdf/pdf_lexer.h"

namespace salvik {
namespace {

using pdf::Lexer;

// The keys of a stream's dictionary that tell where its data ends and how
// it is coded.
struct StreamKeys {
  std::optional<uint64_t> length;
  std::optional<std::pair<uint64_t, uint64_t>> length_ref;  // "N G R"
  PdfFilter filter = PdfFilter::none;
};

// A reference "N G R" at the lexer's position.
std::optional<std::pair<uint64_t, uint64_t>> reference(Lexer& lex) {
  std::optional<uint64_t> num = lex.integer();
  lex.skip_space();
  std::optional<uint64_t> gen = lex.integer();
  lex.skip_space();
  if (!num || !gen || !lex.keyword("R")) return std::nullopt;
  return std::pair{*num, *gen};
}

bool read_keys(Lexer& lex, StreamKeys& k) {
  return lex.dict(0, [&](std::string_view key, int d) {
    if (key == "Length") {
      const uint64_t at = lex.pos();
      k.length = lex.direct_integer();
      if (k.length) return true;
      lex.seek(at);
      k.length_ref = reference(lex);
      return k.length_ref.has_value();
    }
    if (key == "Filter") {
      int names = 0;
      bool flate = false, dct = false;
      auto one = [&] {
        std::optional<std::string_view> n = lex.name();
        if (!n) return false;
        ++names;
        flate = *n == "FlateDecode";
        dct = *n == "DCTDecode";
        return true;
      };
      if (lex.at("[")) {
        lex.seek(lex.pos() + 1);
        for (lex.skip_space(); !lex.at("]"); lex.skip_space())
          if (!one()) return false;
        lex.seek(lex.pos() + 1);
      } else if (!one()) {
        return false;
      }
      k.filter = names == 0  ? PdfFilter::none
                 : names > 1 ? PdfFilter::other
                 : flate     ? PdfFilter::flate
                 : dct       ? PdfFilter::dct
                             : PdfFilter::other;
      return true;
    }
    return lex.skip_value(d);
  });
}

// Past "N G obj" at `off`.
bool header(Lexer& lex, ByteView bytes, uint64_t off, uint64_t& num,
            uint64_t& gen) {
  std::optional<uint64_t> n = lex.integer();
  lex.skip_space();
  std::optional<uint64_t> g = lex.integer();
  lex.skip_space();
  if (!n || !g || !pdf_object_at(bytes, off, *n, *g) || !lex.keyword("obj"))
    return false;
  num = *n;
  gen = *g;
  return true;
}

}  // namespace

std::optional<PdfObjectExtent> pdf_object_extent(ByteView bytes, uint64_t off,
                                                 const PdfLengthLookup& lookup,
                                                 PdfObjectExtent* head) {
  Lexer lex(bytes, off);
  uint64_t num = 0, gen = 0;
  if (!header(lex, bytes, off, num, gen)) return std::nullopt;
  lex.skip_space();
  PdfObjectExtent out;
  StreamKeys keys;
  if (lex.at("<<")) {
    if (!read_keys(lex, keys)) return std::nullopt;
  } else if (!lex.skip_value(0)) {
    return std::nullopt;
  }
  lex.skip_space();
  if (lex.keyword("stream")) {
    // The data starts after the keyword's line break: CR LF or LF.
    const uint64_t from = lex.pos() + (lex.at("\r\n") ? 2
                                       : lex.at("\n") ? 1
                                                      : 0);
    if (from == lex.pos()) return std::nullopt;
    std::optional<uint64_t> length = keys.length;
    if (!length && keys.length_ref && lookup)
      length = lookup(keys.length_ref->first, keys.length_ref->second);
    if (!length) return std::nullopt;
    out.stream = true;
    out.data = from;
    out.length = *length;
    out.filter = keys.filter;
    if (head) *head = out;
    if (!has_bytes(bytes, from, *length)) return std::nullopt;
    lex.seek(from + *length);
    lex.skip_space();
    if (!lex.keyword("endstream")) return std::nullopt;
    lex.skip_space();
  }
  if (!lex.keyword("endobj")) return std::nullopt;
  out.end = lex.pos();
  return out;
}

std::optional<uint64_t> pdf_integer_object(ByteView bytes, uint64_t off,
                                           uint64_t number,
                                           uint64_t generation) {
  Lexer lex(bytes, off);
  uint64_t num = 0, gen = 0;
  if (!header(lex, bytes, off, num, gen) || num != number || gen != generation)
    return std::nullopt;
  lex.skip_space();
  std::optional<uint64_t> v = lex.integer();
  lex.skip_space();
  if (!v || !lex.keyword("endobj")) return std::nullopt;
  return v;
}

}  // namespace salvik
