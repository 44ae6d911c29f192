// Helpers of the kinds' check tests: verdicts by name, and the damaged
// copies of a real file that each check is held to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "finders/common/carve_status.h"
#include "tests/finders/finder_test_util.h"
#include "tests/verdict_printer.h"

namespace salvik {

namespace test {

/// `n` bytes of seeded noise, every value possible.
inline Bytes noise(uint64_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct Damaged {
  std::string name;
  Bytes bytes;
};

/// The damage a carved piece meets: its first half alone, 4 KiB of noise
/// inserted in its middle, a block of noise (4 KiB, at most a quarter of
/// the file) written over its middle, a byte behind its end.
inline std::vector<Damaged> damaged_copies(const Bytes& file) {
  const uint64_t middle = file.size() / 2;
  Bytes inserted = file;
  const Bytes block = noise(4096, 7);
  inserted.insert(inserted.begin() + static_cast<ptrdiff_t>(middle),
                  block.begin(), block.end());
  Bytes overwritten = file;
  const uint64_t n = std::min<uint64_t>(4096, file.size() / 4);
  std::copy(block.begin(), block.begin() + static_cast<ptrdiff_t>(n),
            overwritten.begin() + static_cast<ptrdiff_t>(middle - n / 2));
  Bytes longer = file;
  longer.push_back(0);
  return {{"first half", truncated(file, middle)},
          {"4 KiB inserted in the middle", inserted},
          {"noise written over the middle", overwritten},
          {"a byte behind the end", longer}};
}

/// A real file whole is valid, and each of its damaged copies corrupted,
/// but noise over its middle where the format cannot tell
/// (`noise_over_middle_shows` false), which leaves it valid.
template <typename Judge>
void expect_whole_valid_and_damage_shown(const Bytes& file,
                                         bool noise_over_middle_shows,
                                         Judge judge) {
  EXPECT_EQ(judge(file), CarveStatus::valid);
  for (const Damaged& d : damaged_copies(file)) {
    SCOPED_TRACE(d.name);
    const bool overwritten = d.name == "noise written over the middle";
    EXPECT_EQ(judge(d.bytes), overwritten && !noise_over_middle_shows
                                  ? CarveStatus::valid
                                  : CarveStatus::corrupted);
  }
}

}  // namespace test
}  // namespace salvik
