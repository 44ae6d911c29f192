// Machine code and noise to run a finder over: chance headers there must
// not make pieces.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "finders/common/bytes.h"
#include "tests/finders/check_test_util.h"

namespace salvik::test {

/// `noise_bytes` of seeded noise, then the shared libraries of
/// /usr/lib/x86_64-linux-gnu (or /usr/lib) in directory order until about
/// `most` bytes of them; `*libraries` says how many bytes came from there.
inline Bytes libraries_and_noise(uint64_t noise_bytes, uint64_t most,
                                 uint64_t* libraries) {
  namespace fs = std::filesystem;
  Bytes image = noise(noise_bytes, 11);
  *libraries = 0;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (*libraries >= most) return image;
      if (!entry.is_regular_file(ec) ||
          entry.path().filename().string().find(".so") == std::string::npos)
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes lib{std::istreambuf_iterator<char>(in), {}};
      image.insert(image.end(), lib.begin(), lib.end());
      *libraries += lib.size();
    }
  }
  return image;
}

/// How many matches of `header` in `image` `finder` locates a file at.
inline uint64_t located_pieces(Finder finder, std::string_view header,
                               const Bytes& image) {
  uint64_t located = 0;
  for (uint64_t i = 0; i + header.size() <= image.size(); ++i)
    if (image[i] == static_cast<uint8_t>(header[0]) &&
        holds_at(view(image), i, header) &&
        finder(view(image), i).outcome == FinderOutcome::located)
      ++located;
  return located;
}

}  // namespace salvik::test
