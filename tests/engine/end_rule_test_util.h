// Helpers of the end-rule tests: readable failures, byte views of strings,
// and the real files under tests/engine/data.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "finders/kinds.h"

namespace salvik {

// Readable failures: found/end rather than the object's bytes.
inline void PrintTo(const PieceEnd& e, std::ostream* os) {
  if (e.found()) {
    *os << (e.whole ? "at(" : "cut_short(") << e.end << ")";
  } else if (e.no_file()) {
    *os << "none";
  } else {
    *os << "open";
  }
}

namespace test {

inline ByteView view(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string read_data_file(const char* name) {
  auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing test file " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Calls an end rule on ever longer cuts of prefix + file, the match at the
// file's start, carrying one progress from call to call as a scan does
// round after round, and checks every answer against the rule's own from
// scratch. Halfway the prefix is dropped, as the buffer drops bytes before
// a pending file. `rule(buf, idx, final, progress)`.
template <typename Progress, typename Rule>
void expect_same_answers_with_progress(const std::string& prefix,
                                       const std::string& file, uint64_t step,
                                       Rule rule) {
  const std::string data = prefix + file;
  Progress progress;
  uint64_t dropped = 0;
  for (uint64_t n = prefix.size();;
       n = std::min<uint64_t>(n + step, data.size())) {
    if (dropped == 0 && n - prefix.size() > file.size() / 2) {
      dropped = prefix.size();
      progress.shift(dropped);
    }
    const ByteView cut = view(data).subspan(dropped, n - dropped);
    const uint64_t idx = prefix.size() - dropped;
    const bool last = n == data.size();
    for (bool final : {false, true}) {
      if (final && !last) continue;
      PieceEnd carried = rule(cut, idx, final, &progress);
      PieceEnd fresh = rule(cut, idx, final, nullptr);
      if (carried != fresh) {
        ADD_FAILURE() << "cut at " << n << (final ? " in the sweep" : "");
        return;
      }
    }
    if (last) return;
  }
}

}  // namespace test
}  // namespace salvik
