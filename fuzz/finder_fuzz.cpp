// The finder contract over any bytes, for the finder bound to the key
// SALVIK_FUZZ_KEY (one program per finder). Every row bound to the same
// finder lends its header: the gif program also decides "GIF89a" matches.
//
// For every header match in the input the answer must keep its bounds,
// come out the same when asked again, stay put when bytes are appended
// behind a located or not_a_file answer, and move by exactly the length of
// bytes put in front of the buffer.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/signatures.h"
#include "engine/special_finders.h"
#include "fuzz/fuzz_util.h"

#ifndef SALVIK_FUZZ_KEY
#error "SALVIK_FUZZ_KEY names the row whose finder is fuzzed"
#endif

namespace salvik::fuzz {
namespace {

constexpr std::string_view KEY = SALVIK_FUZZ_KEY;
constexpr size_t MOST_MATCHES = 8;
constexpr uint64_t SHIFT = 65;

// Bytes before the match where a file may begin: the ISO image's system
// area, the MP4 file-type box's size field.
constexpr uint64_t lead_of(std::string_view key) {
  return key == "iso" ? 32768 : key == "mp4c" ? 4 : 0;
}

struct Subject {
  Finder finder = nullptr;
  uint64_t lead = 0;
  std::vector<std::string_view> headers;
};

Subject subject() {
  Subject s;
  const FinderBinding* own = find_special_finder(KEY);
  if (own == nullptr) fail("no finder bound to " SALVIK_FUZZ_KEY, __FILE__, 0);
  s.finder = own->finder;
  s.lead = lead_of(KEY);
  for (const FinderBinding& b : SPECIAL_FINDERS)
    if (b.finder == s.finder)
      s.headers.push_back(find_signature(b.key)->entry.header);
  return s;
}

void check_bounds(const FinderResult& r, uint64_t idx, uint64_t size,
                  const Subject& s) {
  switch (r.outcome) {
    case FinderOutcome::located:
      FUZZ_CHECK(r.real_start <= idx);
      FUZZ_CHECK(idx < r.end_idx);
      FUZZ_CHECK(r.end_idx <= size);
      if (s.lead == 0) FUZZ_CHECK(r.real_start == idx);
      if (KEY == "mp4c")
        FUZZ_CHECK(r.ext_used == "mp4" || r.ext_used == "m4a");
      else
        FUZZ_CHECK(r.ext_used.empty());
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik::fuzz;
  static const Subject s = subject();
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
