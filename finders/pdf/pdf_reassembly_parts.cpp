// The layout of a fragmented PDF on the source and the joins between its
// parts: where a break lies between two objects the map places, and what
// the bytes across it must read as.
#include "finders/pdf/pdf_reassembly_parts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "finders/common/byte_search.h"
#include "finders/jpeg/jpeg.h"
#include "finders/pdf/pdf.h"
#include "finders/pdf/pdf_lexer.h"

namespace salvik::pdf_reassembly {
namespace {

ByteView view(const std::vector<uint8_t>& b) { return {b.data(), b.size()}; }

// The first cluster boundary of the file after file offset `off`.
uint64_t boundary_after(const Cx& cx, uint64_t off) {
  return (off / cx.cluster + 1) * cx.cluster;
}

// At most so many boundaries below where a photo's decoding met damage
// are tried for its break: foreign data decodes as scan data for a few
// hundred bytes at most, so the break is among the nearest below it.
constexpr size_t MOST_PHOTO_CUTS = 32;

// The file's last cluster boundary at or before where the photo in a
// DCTDecode stream stops decoding, the stream's data read at shift 0 at
// file offset `data_at`, as far as `data` holds it; 0 when the scan decoder
// does not read the photo.
uint64_t right_in_photo(Cx& cx, ByteView data, uint64_t data_at) {
  const DctDecoding* d = cx.photo_at_zero(data, data_at);
  if (!d) return 0;
  return (data_at + d->clean) / cx.cluster * cx.cluster;
}

// Whether zlib inflates `data` to its end with its checksum right.
bool inflates(ByteView data, uint64_t* consumed = nullptr) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  uint8_t out[16384];
  uint64_t fed = 0;
  int ret = Z_OK;
  while (ret == Z_OK) {
    if (z.avail_in == 0 && fed < data.size()) {
      const uint64_t n = std::min<uint64_t>(data.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(data.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = out;
    z.avail_out = sizeof out;
    ret = inflate(&z, Z_NO_FLUSH);
    if (ret == Z_BUF_ERROR && z.avail_in == 0 && fed == data.size()) break;
  }
  if (consumed) *consumed = z.total_in;
  inflateEnd(&z);
  return ret == Z_STREAM_END;
}

// Whether libjpeg decodes the photo of a DCTDecode stream's `data` whole:
// the photo ends at the first end-of-image marker that the walk over its
// segments meets. Writers may leave white space, or the marker once more
// (ghostscript's viewjpeg), after it: `covered` tells whether that is all
// that follows, so that the photo vouches for every byte of the data.
bool photo_decodes(ByteView data, bool& covered) {
  covered = false;
  const PieceEnd end = find_jpeg_end(data, 0, true);
  if (!end.found() || !end.whole ||
      jpeg_verdict(data.first(end.end)) != CarveStatus::valid)
    return false;
  covered = true;
  for (uint64_t p = end.end; p < data.size() && covered; ++p)
    if (holds_at(data, p, "\xFF\xD9"))
      ++p;
    else
      covered = pdf::is_space(data[p]);
  return true;
}

// Answers an indirect /Length from the object the map places, read where
// `layout` puts it.
PdfLengthLookup lookup_in(Cx& cx, const Layout& layout,
                          const std::vector<Anchor>& anchors) {
  return [&cx, &layout, &anchors](uint64_t num,
                                  uint64_t gen) -> std::optional<uint64_t> {
    for (const Anchor& a : anchors) {
      if (a.section || a.number != num || a.generation != gen) continue;
      std::vector<uint8_t> b;
      if (!layout.read(cx, a.offset - 1, 128, b)) return std::nullopt;
      return pdf_integer_object(view(b), 1, num, gen);
    }
    return std::nullopt;
  };
}

// Whether the bytes of [0, to) of `joined` are the file's header and
// comments, or the section or object `a` and white space after it; and
// the checksum of its stream when its coding has one. `verified` tells
// whether a checksum or a decoder vouched for the bytes.
bool reads_right(Cx& cx, ByteView joined, uint64_t to, const Anchor* a,
                 const PdfLengthLookup& lookup, bool& verified) {
  verified = false;
  if (a == nullptr) {
    pdf::Lexer lex(joined, 0);
    if (!starts_with(joined, "%PDF-")) return false;
    lex.skip_space();
    return lex.pos() == to;
  }
  if (a->section)
    return read_pdf_section(joined.first(to), false).fault == PdfFault::none;
  std::optional<PdfObjectExtent> e = pdf_object_extent(joined, 0, lookup);
  if (!e || e->end > to) return false;
  pdf::Lexer lex(joined, e->end);
  lex.skip_space();
  if (lex.pos() != to) return false;
  if (!e->stream) return true;
  const ByteView data = joined.subspan(e->data, e->length);
  if (e->filter == PdfFilter::flate || e->filter == PdfFilter::dct) {
    if (cx.trials_left <= 0) return false;
    --cx.trials_left;
    if (e->filter == PdfFilter::flate) {
      verified = true;
      return inflates(data);
    }
    return photo_decodes(data, verified);
  }
  return true;
}

}  // namespace

bool Cx::read(uint64_t at, uint64_t n, std::vector<uint8_t>& out) {
  out.clear();
  if (failed || !source.read(at, n, out)) {
    failed = true;
    out.clear();
    return false;
  }
  return true;
}

bool Layout::read(Cx& cx, uint64_t off, uint64_t n,
                  std::vector<uint8_t>& out) const {
  out.clear();
  std::vector<uint8_t> part;
  for (size_t i = 0; i < parts.size() && n > 0; ++i) {
    const uint64_t end = i + 1 < parts.size() ? parts[i + 1].from : UINT64_MAX;
    if (off >= end) continue;
    const uint64_t take = std::min(n, end - off);
    if (!cx.read(cx.start + off + parts[i].shift, take, part)) return false;
    out.insert(out.end(), part.begin(), part.end());
    if (part.size() < take) return true;  // the source ends
    off += take;
    n -= take;
  }
  return true;
}

std::vector<Fragment> Layout::fragments(uint64_t start, uint64_t length) const {
  std::vector<Fragment> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const uint64_t end =
        i + 1 < parts.size() ? std::min(parts[i + 1].from, length) : length;
    if (end > parts[i].from)
      out.push_back(
          {start + parts[i].from + parts[i].shift, end - parts[i].from});
  }
  return out;
}

bool opens_section(ByteView bytes) {
  uint64_t p = 0;
  while (p < bytes.size() && pdf::is_space(bytes[p])) ++p;
  pdf::Lexer lex(bytes, p);
  if (lex.keyword("xref")) return true;
  const std::optional<uint64_t> num = lex.integer();
  lex.skip_space();
  const std::optional<uint64_t> gen = lex.integer();
  return num && gen && pdf_object_at(bytes, p, *num, *gen);
}

uint64_t line_break_length(ByteView bytes) {
  if (holds_at(bytes, 0, "\r\n")) return 2;
  return holds_at(bytes, 0, "\n") || holds_at(bytes, 0, "\r") ? 1 : 0;
}

bool holds(Cx& cx, const Layout& layout, const Anchor& a) {
  if (a.offset == 0) return false;
  std::vector<uint8_t> b;
  if (!layout.read(cx, a.offset - 1, PROBE + 1, b)) return false;
  return a.section ? opens_section(view(b).subspan(1))
                   : pdf_object_at(view(b), 1, a.number, a.generation);
}

bool holds_at_shift(Cx& cx, const Layout& layout, const Anchor& a,
                    uint64_t shift) {
  Layout whole;
  whole.parts.front().shift = shift;
  if (holds(cx, whole, a)) return true;
  const uint64_t b = boundary_after(cx, a.offset - 1);
  if (b >= a.offset + PROBE || b <= layout.parts.back().from) return false;
  Layout split = layout;
  split.parts.push_back({b, shift});
  return holds(cx, split, a);
}

uint64_t right_before(Cx& cx, const std::vector<Anchor>& anchors,
                      const Anchor& b) {
  const Anchor* a = nullptr;
  for (const Anchor& x : anchors)
    if (x.offset < b.offset) a = &x;
  uint64_t n = boundary_after(cx, a ? a->offset : 0);
  if (a && !a->section) {
    const Layout at_zero;
    std::vector<uint8_t> bytes;
    if (b.offset - a->offset <= MOST_OBJECT &&
        at_zero.read(cx, a->offset, b.offset - a->offset, bytes)) {
      PdfObjectExtent head;
      const std::optional<PdfObjectExtent> e = pdf_object_extent(
          view(bytes), 0, lookup_in(cx, at_zero, anchors), &head);
      if (e) {
        n = std::max(n, a->offset + e->end);
      } else if (head.stream && head.filter == PdfFilter::dct &&
                 head.data < bytes.size()) {
        // The break lies inside a photo: its bytes are right up to where
        // its decoding meets damage.
        const ByteView data = view(bytes).subspan(
            head.data, std::min(head.length, bytes.size() - head.data));
        n = std::max(n, right_in_photo(cx, data, a->offset + head.data));
      }
    }
  }
  if (std::optional<uint64_t> other =
          cx.source.file_start_in(cx.start, cx.start + n))
    n = std::min(n, *other - cx.start);
  return n;
}

std::optional<Layout> join(Cx& cx, const Layout& layout,
                           const std::vector<Anchor>& anchors, const Anchor* a,
                           const Anchor& b, uint64_t shift) {
  const uint64_t lo = a ? a->offset : 0;
  const uint64_t hi = b.offset + PROBE;
  if (hi - lo > MOST_OBJECT) return std::nullopt;
  std::vector<uint8_t> before, after;
  Layout moved;
  moved.parts.front().shift = shift;
  if (!layout.read(cx, lo, hi - lo, before) ||
      !moved.read(cx, lo, hi - lo, after))
    return std::nullopt;
  if (after.size() < hi - lo) return std::nullopt;
  before.resize(hi - lo, 0);

  // Boundaries where the new part may begin: after the last one and `a`'s
  // header, no later than `b`'s header.
  std::vector<uint64_t> cuts;
  for (uint64_t c = boundary_after(cx, std::max(lo, layout.parts.back().from));
       c < hi && c > layout.parts.back().from; c += cx.cluster)
    cuts.push_back(c);
  // A stream whose decoding breaks at the foreign bytes puts the break
  // before where it broke: try the boundaries below that first.
  PdfObjectExtent head;
  std::optional<DctDecoding> moved_photo;
  const DctDecoding* photo = nullptr;
  if (a && !a->section && cuts.size() > 1) {
    const Layout probe = layout;
    pdf_object_extent(view(before), 0, lookup_in(cx, probe, anchors), &head);
    if (head.stream && head.data + head.length <= before.size()) {
      uint64_t broke = head.length;
      const ByteView data = view(before).subspan(head.data, head.length);
      if (head.filter == PdfFilter::flate) inflates(data, &broke);
      if (head.filter == PdfFilter::dct) {
        // A baseline photo is decoded once here, and each boundary inside
        // it tried from the state kept before it; libjpeg reads foreign
        // bytes on well past the break, and is left for other photos.
        if (layout.parts.size() == 1) {
          photo = cx.photo_at_zero(data, lo + head.data);
        } else {
          moved_photo = decode_dct(data);
          photo = moved_photo ? &*moved_photo : nullptr;
        }
        if (photo && photo->ended) {
          photo = nullptr;  // whole before the break
        } else {
          broke = photo ? photo->clean : jpeg_read_before_fault(data);
        }
      }
      const uint64_t at = lo + head.data + broke;
      std::stable_partition(cuts.begin(), cuts.end(),
                            [at](uint64_t c) { return c <= at; });
      const auto below = std::find_if(cuts.begin(), cuts.end(),
                                      [at](uint64_t c) { return c > at; });
      std::reverse(cuts.begin(), below);
    }
  }

  std::optional<uint64_t> taken;
  std::vector<uint8_t> joined(hi - lo);
  size_t photo_cuts = 0;
  std::optional<Layout> in_photo;
  for (uint64_t c : cuts) {
    if (cx.failed) return std::nullopt;
    // The part after a break starts in a cluster no other file has.
    if (!cx.source.is_free(cx.start + c + shift)) continue;
    const bool photo_cut =
        photo && c > lo + head.data && c < lo + head.data + head.length;
    if (photo_cut) {
      // Bytes before the break decode: it lies at or below the damage.
      const uint64_t x = c - lo - head.data;
      if (x > photo->clean || ++photo_cuts > MOST_PHOTO_CUTS) continue;
      if (!dct_rest_decodes(cx, *photo,
                            view(before).subspan(head.data, head.length),
                            view(after).subspan(head.data, head.length), x))
        continue;
    }
    std::copy(before.begin(), before.begin() + (c - lo), joined.begin());
    std::copy(after.begin() + (c - lo), after.end(), joined.begin() + (c - lo));
    Layout l = layout;
    l.parts.push_back({c, shift});
    const ByteView j = view(joined);
    if (b.section ? !opens_section(j.subspan(b.offset - lo))
                  : !pdf_object_at(j, b.offset - lo, b.number, b.generation))
      continue;
    bool verified = false;
    if (!reads_right(cx, j, b.offset - lo, a, lookup_in(cx, l, anchors),
                     verified))
      continue;
    // Entropy-coded data without restart markers falls back into step
    // after foreign bytes, so scan data of the same photo in the wrong
    // place may decode to the end too: a join inside the photo stands only
    // when no other boundary inside it decodes.
    if (verified && photo_cut) {
      if (in_photo) return std::nullopt;
      in_photo = std::move(l);
      continue;
    }
    if (verified) return l;
    if (!taken) {
      taken = c;
      continue;
    }
    // Two boundaries keep the structure: only bytes that are the same
    // either way leave the assembly the same.
    const uint64_t x = std::min(*taken, c) - lo, y = std::max(*taken, c) - lo;
    if (!std::equal(before.begin() + x, before.begin() + y, after.begin() + x))
      return std::nullopt;
  }
  if (in_photo) return in_photo;
  if (!taken) return std::nullopt;
  Layout l = layout;
  l.parts.push_back({*taken, shift});
  return l;
}

bool accepted(Cx& cx, const Layout& layout, uint64_t length) {
  if (cx.trials_left <= 0) return false;
  --cx.trials_left;
  std::vector<uint8_t> file;
  if (!layout.read(cx, 0, length, file) || file.size() != length) return false;
  return pdf_verdict(view(file)) == CarveStatus::valid;
}

std::optional<uint64_t> right_by_objects(Cx& cx, uint64_t carved_length) {
  std::vector<uint8_t> head;
  if (!cx.read(cx.start, std::min<uint64_t>(carved_length, MOST_OBJECT), head))
    return std::nullopt;
  const ByteView h = view(head);
  // An indirect /Length: the object that holds it, looked for after the
  // stream, where writers put it.
  uint64_t from = 0;
  const PdfLengthLookup lookup = [&](uint64_t num, uint64_t gen) {
    const std::string text =
        std::to_string(num) + " " + std::to_string(gen) + " obj";
    const uint64_t at = find_bytes(h, from, text);
    return at < h.size() ? pdf_integer_object(h, at, num, gen) : std::nullopt;
  };
  pdf::Lexer lex(h, 0);
  uint64_t right = 0;
  for (;;) {
    // Past white space and comments, but not into another file's header.
    while (lex.pos() < h.size()) {
      if (pdf::is_space(h[lex.pos()])) {
        lex.seek(lex.pos() + 1);
      } else if (h[lex.pos()] == '%' && (lex.pos() == 0 || !lex.at("%PDF-"))) {
        while (lex.pos() < h.size() && h[lex.pos()] != '\n' &&
               h[lex.pos()] != '\r')
          lex.seek(lex.pos() + 1);
      } else {
        break;
      }
    }
    if (lex.pos() >= h.size()) return std::nullopt;
    if (lex.at("xref") || lex.at("startxref") || lex.at("trailer"))
      return std::nullopt;
    from = lex.pos();
    PdfObjectExtent head;
    if (std::optional<PdfObjectExtent> e =
            pdf_object_extent(h, lex.pos(), lookup, &head)) {
      right = e->end;
      lex.seek(e->end);
      continue;
    }
    // A photo's stream that does not reach its "endstream": right up to
    // where its decoding meets damage.
    if (head.stream && head.filter == PdfFilter::dct && head.data < h.size())
      right = std::max(
          right,
          right_in_photo(
              cx,
              h.subspan(head.data, std::min(head.length, h.size() - head.data)),
              head.data));
    // An object's header here whose rest does not follow: the break lies
    // after the header.
    const uint64_t at = lex.pos();
    std::optional<uint64_t> num = lex.integer();
    lex.skip_space();
    std::optional<uint64_t> gen = lex.integer();
    if (num && gen && pdf_object_at(h, at, *num, *gen))
      right = std::max(right, boundary_after(cx, at));
    break;
  }
  right = std::min<uint64_t>(right, h.size());
  if (std::optional<uint64_t> other =
          cx.source.file_start_in(cx.start, cx.start + right))
    right = std::min(right, *other - cx.start);
  return right > 0 ? std::optional<uint64_t>(right) : std::nullopt;
}

}  // namespace salvik::pdf_reassembly
