// validate_file over any bytes under every extension it knows, and one it
// does not: it answers one of the three verdicts, never throws, never
// crashes, and judges an unfinished piece corrupted.
//
// The input's first byte chooses the extension and whether the piece is
// complete; the rest is the piece.
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/validate.h"
#include "fuzz/fuzz_util.h"

namespace salvik::fuzz {
namespace {

// ZIP and JSON first: their tests are the deep ones, and a mutation of the
// selector byte should rarely leave them.
constexpr std::array<std::string_view, 20> EXTENSIONS = {
    "zip", "json", "zip", "json", "jpg", "png", "pdf",  "bmp", "gif", "mp4",
    "m4a", "mp3",  "rar", "7z",   "iso", "exe", "html", "py",  "bat", "txt"};

}  // namespace
}  // namespace salvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace salvik;
  using namespace salvik::fuzz;
  if (size == 0) return 0;
  const std::string_view ext = EXTENSIONS[data[0] % EXTENSIONS.size()];
  const bool complete = (data[0] & 0x80) == 0;
  ExactBuffer piece({ByteView(data + 1, size - 1)});

  CarveStatus verdict = CarveStatus::corrupted;
  try {
    verdict = validate_file(ext, piece.view(), complete);
  } catch (...) {
    FUZZ_CHECK(!"validate_file threw");
  }
  FUZZ_CHECK(verdict == CarveStatus::valid ||
             verdict == CarveStatus::corrupted ||
             verdict == CarveStatus::uncertain);
  if (!complete) FUZZ_CHECK(verdict == CarveStatus::corrupted);
  FUZZ_CHECK(validate_file(ext, piece.view(), complete) == verdict);
  return 0;
}
