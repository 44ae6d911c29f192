// The makings of test images laid out in clusters, as a file system leaves
// them: files padded to whole clusters, and the bytes of other files
// (noise, text) between the pieces of a fragmented one.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace salvik::test::fragment {

/// `n` bytes of seeded noise: compressed data, random files.
inline std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

/// `n` bytes of English text.
inline std::string text(size_t n) {
  std::string out;
  while (out.size() < n) out += "Minutes of the meeting held on Tuesday. ";
  return out.substr(0, n);
}

/// `bytes` rounded up to whole clusters with zeros, as a file's slack.
inline std::string padded(std::string bytes, size_t cluster) {
  bytes.resize((bytes.size() + cluster - 1) / cluster * cluster, '\0');
  return bytes;
}

inline std::vector<uint8_t> to_bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace salvik::test::fragment
