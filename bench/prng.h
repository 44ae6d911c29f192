// The benchmark's own pseudo-random numbers. The standard library's
// distributions may differ between library versions, so an image made from a
// seed would not be the same everywhere; these are fixed arithmetic.
#pragma once

#include <cstdint>

namespace salvik::bench {

/// SplitMix64's output function: a well-mixed 64-bit value of `x`.
constexpr uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

/// A SplitMix64 stream.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t out = mix64(state_);
    state_ += 0x9E3779B97F4A7C15ull;
    return out;
  }

  /// A value in [lo, hi], both included; lo when hi < lo.
  uint64_t between(uint64_t lo, uint64_t hi) {
    if (hi <= lo) return lo;
    uint64_t span = hi - lo + 1;
    if (span == 0) return next();  // the whole 64-bit range
    // Rejection keeps the values evenly spread.
    uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    uint64_t x;
    do {
      x = next();
    } while (x >= limit);
    return lo + x % span;
  }

 private:
  uint64_t state_;
};

}  // namespace salvik::bench
