// Helpers of the end-rule tests: readable failures, byte views of strings,
// and the real files under tests/engine/data.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "engine/piece_end.h"

namespace salvik {

// Readable failures: found/end rather than the object's bytes.
inline void PrintTo(const PieceEnd& e, std::ostream* os) {
  if (e.found) {
    *os << "at(" << e.end << ")";
  } else if (e.no_file) {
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

}  // namespace test
}  // namespace salvik
