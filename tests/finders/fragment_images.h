// The makings of test images laid out in clusters, as a file system leaves
// them: files padded to whole clusters, and the bytes of other files
// (noise, text) between the pieces of a fragmented one.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "finders/common/reassembly.h"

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

/// A file in two pieces with other bytes between them.
struct TwoPieces {
  std::string image;
  uint64_t start = 0;   // the file's first byte
  uint64_t first = 0;   // its first piece's length
  uint64_t second = 0;  // where its rest begins
};

/// [lead][the file's first `first` bytes][gap][the rest][noise], the gap
/// and the rest padded to whole clusters of `cluster` bytes; `lead` is laid
/// out by the caller, its length leaving the file's phase.
inline TwoPieces two_pieces(const std::string& file, const std::string& lead,
                            uint64_t first, const std::string& gap,
                            size_t cluster) {
  TwoPieces l;
  l.image = lead;
  l.start = l.image.size();
  l.first = first;
  l.image += file.substr(0, first);
  l.image += padded(gap, cluster);
  l.second = l.image.size();
  l.image += padded(file.substr(first), cluster);
  l.image += noise(3 * cluster, 99);
  return l;
}

/// The bytes of `fragments` of `image`, one after another.
inline std::string assembled(const std::string& image,
                             const std::vector<Fragment>& fragments) {
  std::string out;
  for (const Fragment& f : fragments) out += image.substr(f.offset, f.length);
  return out;
}

}  // namespace salvik::test::fragment
