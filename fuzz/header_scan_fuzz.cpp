// The one-pass header scan over any bytes, with the filter's buckets chosen
// anew every few hundred bytes: in rounds over a growing buffer and in the
// sweep, it finds each selected header exactly where a plain search of that
// header alone finds it.
//
// The input's first byte chooses the rows (all of them, or a subset) and
// how often the buckets are chosen; the second, where the rounds cut the
// buffer; the rest is the buffer.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/header_scanner.h"
#include "finders/kinds.h"
#include "fuzz/fuzz_util.h"
#include "tests/engine/engine_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  using namespace salvik::fuzz;
  using test::drain;
  using test::plain_matches;
  if (size < 2) return 0;
  const uint8_t rows = data[0];
  const uint8_t cut = data[1];
  const ExactBuffer buf({ByteView(data + 2, size - 2)});

  std::vector<std::string_view> headers;
  for (size_t i = 0; i < SIGNATURES.size(); ++i) {
    // Bit 7 set: every row; otherwise rows whose index shares a bit.
    if ((rows & 0x80) != 0 || ((i + 1) & rows) != 0)
      headers.push_back(SIGNATURES[i].entry.header);
  }
  if (headers.empty()) return 0;
  std::vector<MatchQueue> queues(headers.size());
  const uint64_t first_tune = 1 + (rows & 0x0F) * 64;
  const uint64_t tune_every = 256 + (rows & 0x70) * 16;
  HeaderScanner scanner(headers, &queues, first_tune, tune_every);

  // Two rounds over ever longer buffers, then the sweep over all of it.
  const ByteView all = buf.view();
  const uint64_t first = all.size() * cut / 255 / 2;
  const uint64_t second = first + (all.size() - first) * (255 - cut) / 255;
  for (uint64_t n : {first, second}) {
    const ExactBuffer round({all.first(n)});
    scanner.scan(round.view(), false);
  }
  scanner.scan(all, true);
  for (size_t i = 0; i < headers.size(); ++i)
    FUZZ_CHECK(drain(queues[i]) == plain_matches(all, headers[i]));
  return 0;
}
