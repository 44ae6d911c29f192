// validate_file over any bytes for every kind of the list: it answers one
// of the three verdicts, never throws, never crashes, and judges an
// unfinished piece corrupted. The ZIP test's own reading of members
// gives libzip's answer for any bytes.
//
// The input's first byte chooses the kind (its low seven bits, an index
// into the list of kinds) and whether the piece is complete (the high bit
// clear); the rest is the piece.
#include <cstdint>

#include "engine/validate.h"
#include "finders/kinds.h"
#include "finders/zip/zip_check.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  using namespace salvik::fuzz;
  if (size == 0) return 0;
  const Kind& kind = KINDS[(data[0] & 0x7F) % KINDS.size()];
  const bool complete = (data[0] & 0x80) == 0;
  ExactBuffer piece({ByteView(data + 1, size - 1)});

  CarveStatus verdict = CarveStatus::corrupted;
  try {
    verdict = validate_file(kind, piece.view(), complete);
  } catch (...) {
    FUZZ_CHECK(!"validate_file threw");
  }
  FUZZ_CHECK(verdict == CarveStatus::valid ||
             verdict == CarveStatus::corrupted ||
             verdict == CarveStatus::uncertain);
  if (!complete) FUZZ_CHECK(verdict == CarveStatus::corrupted);
  FUZZ_CHECK(validate_file(kind, piece.view(), complete) == verdict);
  FUZZ_CHECK(check_zip(piece.view()) == check_zip_through_libzip(piece.view()));
  return 0;
}
