// The finder contract over any bytes, for the finder of one kind. The kind
// is named by the environment variable SALVIK_FUZZ_KIND (its key); with
// SALVIK_FUZZ_LIST_KINDS set, the program prints the key of every kind that
// has a finder, one a line, and ends: scripts/fuzz.sh takes its list of
// runs from there, so every finder of the list of kinds is fuzzed. Every
// row bound to the same finder lends its header: the gif run also decides
// "GIF89a" matches.
//
// For every header match in the input the answer must keep its bounds,
// come out the same when asked again, stay put when bytes are appended
// behind a located or not_a_file answer, and move by exactly the length of
// bytes put in front of the buffer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "finders/kinds.h"
#include "fuzz/fuzz_util.h"

namespace salvik::fuzz {
namespace {

constexpr size_t MOST_MATCHES = 8;
constexpr uint64_t SHIFT = 65;

struct Subject {
  Finder finder = nullptr;
  uint64_t lead = 0;  // bytes of a file before its header
  // The extensions a located file may be filed under.
  std::vector<std::string_view> exts;
  std::vector<std::string_view> headers;
};

Subject subject(std::string_view key) {
  Subject s;
  const Kind* own = find_kind(key);
  if (own == nullptr || own->finder == nullptr)
    fail("SALVIK_FUZZ_KIND names no kind with a finder", __FILE__, 0);
  s.finder = own->finder;
  s.lead = own->header_at;
  s.exts.assign(own->other_exts.begin(), own->other_exts.end());
  s.exts.push_back(own->row.entry.ext);
  for (const Kind& k : KINDS)
    if (k.finder == s.finder) s.headers.push_back(k.row.entry.header);
  return s;
}

const Subject* the_subject = nullptr;

const Kind& first_kind_with(Finder finder) {
  return *std::find_if(KINDS.begin(), KINDS.end(),
                       [finder](const Kind& k) { return k.finder == finder; });
}

void check_bounds(const FinderResult& r, uint64_t idx, uint64_t size,
                  const Subject& s) {
  switch (r.outcome) {
    case FinderOutcome::located:
      FUZZ_CHECK(r.real_start <= idx);
      FUZZ_CHECK(idx < r.end_idx);
      FUZZ_CHECK(r.end_idx <= size);
      if (s.lead == 0) FUZZ_CHECK(r.real_start == idx);
      if (!r.ext_used.empty())
        FUZZ_CHECK(std::find(s.exts.begin(), s.exts.end(), r.ext_used) !=
                   s.exts.end());
      break;
    case FinderOutcome::need_more:
      FUZZ_CHECK(r.real_start <= idx);
      if (s.lead == 0) FUZZ_CHECK(r.real_start == idx);
      FUZZ_CHECK(r.ext_used.empty());
      break;
    case FinderOutcome::not_a_file:
      break;
  }
  // A file that would begin before the buffer is no file of this one.
  if (idx < s.lead) FUZZ_CHECK(r.outcome == FinderOutcome::not_a_file);
}

FinderResult shifted(FinderResult r, uint64_t by) {
  if (r.outcome == FinderOutcome::not_a_file) return r;
  r.real_start += by;
  if (r.outcome == FinderOutcome::located) r.end_idx += by;
  return r;
}

void check_match(const Subject& s, ByteView buf, uint64_t idx) {
  const FinderResult r = s.finder(buf, idx);
  check_bounds(r, idx, buf.size(), s);
  FUZZ_CHECK(s.finder(buf, idx) == r);

  if (r.outcome != FinderOutcome::need_more) {
    // What follows a decided file cannot change the decision: neither
    // zeros, nor noise, nor more of the same structure.
    static const std::array<uint8_t, 4096> zeros{};
    std::array<uint8_t, 4096> ones;
    ones.fill(0xFF);
    for (ByteView tail : {ByteView(zeros), ByteView(ones), buf}) {
      ExactBuffer longer({buf, tail});
      FUZZ_CHECK(s.finder(longer.view(), idx) == r);
    }
  }

  // Positions count from the buffer's first byte and nothing else: bytes in
  // front of a match that had room for its lead move the answer as a whole.
  if (idx >= s.lead) {
    std::array<uint8_t, SHIFT> front;
    for (size_t i = 0; i < front.size(); ++i)
      front[i] = static_cast<uint8_t>(0x80 | (i * 37 & 0x3F));
    ExactBuffer moved({ByteView(front), buf});
    FUZZ_CHECK(s.finder(moved.view(), idx + SHIFT) == shifted(r, SHIFT));
  }
}

void check_buffer(const Subject& s, ByteView buf) {
  for (std::string_view header : s.headers)
    for (uint64_t idx : occurrences(buf, header, MOST_MATCHES))
      check_match(s, buf, idx);
}

}  // namespace
}  // namespace salvik::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace salvik;
  if (std::getenv("SALVIK_FUZZ_LIST_KINDS") != nullptr) {
    // A finder that serves several kinds is fuzzed once, under the first.
    for (const Kind& k : KINDS)
      if (k.finder != nullptr && &k == &fuzz::first_kind_with(k.finder))
        std::printf("%.*s\n", static_cast<int>(k.row.key.size()),
                    k.row.key.data());
    std::exit(0);
  }
  const char* key = std::getenv("SALVIK_FUZZ_KIND");
  static const fuzz::Subject s = fuzz::subject(key ? key : "");
  fuzz::the_subject = &s;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik::fuzz;
  const Subject& s = *the_subject;
  ExactBuffer input({salvik::ByteView(data, size)});
  check_buffer(s, input.view());
  if (s.lead > 0) {
    // The same bytes behind room for the lead, so that the finder's own
    // tests are reached without the fuzzer growing inputs of 32 KiB.
    std::vector<uint8_t> lead(s.lead);
    ExactBuffer behind({salvik::ByteView(lead), input.view()});
    check_buffer(s, behind.view());
  }
  return 0;
}
