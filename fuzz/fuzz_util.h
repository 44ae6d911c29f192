// What the fuzz targets share: buffers of exactly their length, so that the
// address sanitizer sees a read one byte past the end, and a check that
// stops the run with the input at hand saved by libFuzzer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik::fuzz {

/// A byte buffer whose heap block is exactly as long as its contents.
class ExactBuffer {
 public:
  /// The pieces, one after the other.
  explicit ExactBuffer(std::initializer_list<ByteView> parts) {
    size_t total = 0;
    for (ByteView p : parts) total += p.size();
    // The count constructor allocates exactly `total`; growing would not.
    bytes_ = std::vector<uint8_t>(total);
    size_t at = 0;
    for (ByteView p : parts) {
      std::copy(p.begin(), p.end(), bytes_.begin() + static_cast<long>(at));
      at += p.size();
    }
  }

  ByteView view() const { return {bytes_.data(), bytes_.size()}; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

inline ByteView bytes_view(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

/// Positions of the first `most` occurrences of `needle` in `buf`.
inline std::vector<uint64_t> occurrences(ByteView buf, std::string_view needle,
                                         size_t most) {
  std::vector<uint64_t> at;
  std::string_view hay(reinterpret_cast<const char*>(buf.data()), buf.size());
  for (size_t p = hay.find(needle);
       p != std::string_view::npos && at.size() < most;
       p = hay.find(needle, p + 1))
    at.push_back(p);
  return at;
}

/// Ends the run as a crash, which makes libFuzzer keep the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace salvik::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::salvik::fuzz::fail(#cond, __FILE__, __LINE__))
