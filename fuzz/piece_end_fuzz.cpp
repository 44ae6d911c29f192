// The end rules of the footer rows over any bytes: an end found lies inside
// the buffer and behind its match, an answer given in a round stands when
// more bytes arrive and in the sweep, and the two searches agree with a
// plain byte-by-byte search. The JPEG and PDF rules answer the same with a
// progress carried over cuts of the buffer as without.
//
// The input's first byte chooses the rule, the second its flags (for the
// rules of the list of kinds: which kind), the rest is the buffer (for the
// searches: a needle of 1 to 8 bytes, then the buffer).
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "finders/common/byte_search.h"
#include "finders/kinds.h"
#include "fuzz/fuzz_util.h"

namespace salvik::fuzz {
namespace {

constexpr size_t MOST_MATCHES = 4;

ByteView tail_bytes() {
  static const std::vector<uint8_t> tail = [] {
    // Bytes that could carry a structure on: line breaks, an object header,
    // markers, a footer, then zeros.
    std::string_view text = "\r\n2 0 obj\n%%EOF\n\xFF\xD9\xFF\xD8PK\x05\x06";
    std::vector<uint8_t> t(text.begin(), text.end());
    t.resize(t.size() + 64, 0);
    return t;
  }();
  return {tail.data(), tail.size()};
}

// An answer given before the buffer's end was reached stands: more bytes
// behind it, or the news that none will come, cannot change it.
template <typename Rule>
void check_stands(Rule rule, ByteView buf, const PieceEnd& round) {
  if (round.found() || round.no_file()) {
    ExactBuffer longer({buf, tail_bytes()});
    FUZZ_CHECK(rule(longer.view(), false) == round);
    FUZZ_CHECK(rule(buf, true) == round);
  }
}

// A progress carried over ever longer cuts of the buffer, as the scan
// carries it over rounds, changes no answer.
template <typename Progress, typename Rule>
void check_carried(Rule rule, ByteView buf, uint64_t idx) {
  Progress progress;
  for (uint64_t n : {idx + (buf.size() - idx) / 3,
                     idx + 2 * (buf.size() - idx) / 3, uint64_t{buf.size()}}) {
    ByteView cut = buf.first(n);
    for (bool final : {false, true}) {
      if (final && n < buf.size()) continue;
      FUZZ_CHECK(rule(cut, final, &progress) == rule(cut, final, nullptr));
    }
  }
}

void check_answer(const PieceEnd& e, uint64_t size) {
  FUZZ_CHECK(!(e.found() && e.no_file()));
  if (e.found()) FUZZ_CHECK(e.end <= size);
}

void fuzz_jpeg(ByteView buf) {
  for (uint64_t idx :
       occurrences(buf, JPEG_KIND.row.entry.header, MOST_MATCHES)) {
    auto rule = [idx](ByteView b, bool final) {
      return find_jpeg_end(b, idx, final);
    };
    check_carried<JpegProgress>(
        [idx](ByteView b, bool final, JpegProgress* p) {
          return find_jpeg_end(b, idx, final, p);
        },
        buf, idx);
    PieceEnd round = rule(buf, false);
    check_answer(round, buf.size());
    if (round.found() && round.whole) {
      FUZZ_CHECK(round.end >= idx + 4);
      FUZZ_CHECK(buf[round.end - 2] == 0xFF && buf[round.end - 1] == 0xD9);
    }
    // Cut short in scan data: at the FF of the marker run that broke it,
    // behind a scan header (SOI, a segment, SOS: 10 bytes at least).
    if (round.found() && !round.whole) {
      FUZZ_CHECK(round.end >= idx + 10 && round.end < buf.size());
      FUZZ_CHECK(buf[round.end] == 0xFF);
    }
    check_stands(rule, buf, round);
  }
}

void fuzz_pdf(ByteView buf, uint64_t max_size) {
  for (uint64_t idx : occurrences(buf, "%PDF-", MOST_MATCHES)) {
    auto rule = [idx, max_size](ByteView b, bool final) {
      return find_pdf_end(b, idx, max_size, final);
    };
    check_carried<PdfProgress>(
        [idx, max_size](ByteView b, bool final, PdfProgress* p) {
          return find_pdf_end(b, idx, max_size, final, p);
        },
        buf, idx);
    PieceEnd round = rule(buf, false);
    check_answer(round, buf.size());
    FUZZ_CHECK(!round.no_file());
    if (round.found()) FUZZ_CHECK(round.end >= idx + 10);
    check_stands(rule, buf, round);
    PieceEnd sweep = rule(buf, true);
    check_answer(sweep, buf.size());
    // In the sweep only a missing first "%%EOF" leaves the end open.
    if (!sweep.found())
      FUZZ_CHECK(find_bytes(buf, idx + 5, "%%EOF") == buf.size());
  }
}

void fuzz_zip(ByteView buf) {
  for (uint64_t at : occurrences(buf, "PK\x05\x06", MOST_MATCHES)) {
    auto rule = [at](ByteView b, bool final) {
      return zip_record_end(b, at, final);
    };
    PieceEnd round = rule(buf, false);
    check_answer(round, buf.size());
    if (round.found()) FUZZ_CHECK(round.end >= at + 22);
    check_stands(rule, buf, round);
    PieceEnd sweep = rule(buf, true);
    FUZZ_CHECK(sweep.found() && sweep.end >= at + 4 && sweep.end <= buf.size());
  }
}

void fuzz_line_break(ByteView buf, uint64_t end) {
  auto rule = [end](ByteView b, bool final) {
    return take_line_break(b, end, final);
  };
  PieceEnd round = rule(buf, false);
  check_answer(round, buf.size());
  if (round.found()) FUZZ_CHECK(round.end >= end && round.end <= end + 2);
  check_stands(rule, buf, round);
  FUZZ_CHECK(rule(buf, true).found());
}

// The end rule of any kind of the list, as the row search builds it: after
// the kind's opening check, the rule that carries its reading over ever
// longer cuts answers as one that decides from scratch, and its answers
// keep their bounds and stand.
void fuzz_kind_rule(ByteView buf, uint8_t choice) {
  std::vector<const Kind*> kinds;
  for (const Kind& k : KINDS)
    if (k.end_rule != nullptr) kinds.push_back(&k);
  const Kind& kind = *kinds[choice % kinds.size()];
  const std::string_view header = kind.row.entry.header;
  for (uint64_t idx : occurrences(buf, header, MOST_MATCHES)) {
    if (kind.opening_check && !kind.opening_check(buf, idx).found()) continue;
    std::unique_ptr<EndRule> carried = kind.end_rule(kind, true);
    for (uint64_t n :
         {idx + (buf.size() - idx) / 3, idx + 2 * (buf.size() - idx) / 3,
          uint64_t{buf.size()}}) {
      ByteView cut = buf.first(n);
      for (bool final : {false, true}) {
        if (final && n < buf.size()) continue;
        const PieceEnd plain =
            kind.end_rule(kind, false)->end_of(cut, idx, final);
        FUZZ_CHECK(carried->end_of(cut, idx, final) == plain);
        check_answer(plain, cut.size());
        if (plain.found()) FUZZ_CHECK(plain.end > idx);
      }
    }
    auto rule = [&kind, idx](ByteView b, bool final) {
      return kind.end_rule(kind, false)->end_of(b, idx, final);
    };
    check_stands(rule, buf, rule(buf, false));
  }
}

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

uint64_t plain_search(ByteView buf, uint64_t from, std::string_view needle,
                      bool ignore_case) {
  for (uint64_t p = from; p + needle.size() <= buf.size(); ++p) {
    size_t i = 0;
    for (; i < needle.size(); ++i) {
      uint8_t a = buf[p + i], b = static_cast<uint8_t>(needle[i]);
      if (ignore_case ? fold(a) != fold(b) : a != b) break;
    }
    if (i == needle.size()) return p;
  }
  return buf.size();
}

void fuzz_searches(ByteView in, uint8_t flags) {
  size_t n = 1 + flags % 8;
  if (in.size() < n) return;
  std::string_view needle(reinterpret_cast<const char*>(in.data()), n);
  ExactBuffer buf({in.subspan(n)});
  for (uint64_t from : {uint64_t{0}, uint64_t{flags} % (buf.size() + 2)}) {
    FUZZ_CHECK(find_bytes(buf.view(), from, needle) ==
               std::min<uint64_t>(plain_search(buf.view(), from, needle, false),
                                  buf.size()));
    FUZZ_CHECK(find_ignoring_case(buf.view(), from, needle) ==
               plain_search(buf.view(), from, needle, true));
  }
}

}  // namespace
}  // namespace salvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  using namespace salvik::fuzz;
  if (size < 2) return 0;
  const uint8_t op = data[0] % 6;
  const uint8_t flags = data[1];
  ExactBuffer buf({ByteView(data + 2, size - 2)});
  switch (op) {
    case 0:
      fuzz_jpeg(buf.view());
      break;
    case 1:
      // A bound small enough for inputs to reach it, or the row's own.
      fuzz_pdf(buf.view(), flags < 128 ? uint64_t{flags} * 16
                                       : PDF_KIND.row.entry.max_size);
      break;
    case 2:
      fuzz_zip(buf.view());
      break;
    case 3:
      fuzz_line_break(buf.view(), flags % (buf.size() + 1));
      break;
    case 4:
      fuzz_searches(ByteView(data + 2, size - 2), flags);
      break;
    default:
      fuzz_kind_rule(buf.view(), flags);
      break;
  }
  return 0;
}
