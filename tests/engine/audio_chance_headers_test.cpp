// The FLAC and Ogg finders over bytes that hold their headers by chance:
// shared libraries that name "fLaC" and "OggS" in their code and data (the
// codecs' own, ffmpeg's demuxers), and noise with the headers planted in
// it. No piece of either kind may come out.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

// Shared libraries that read or write FLAC and Ogg, so that hold both
// headers as strings and tables, and the C library as machine code.
const char* const LIBRARIES[] = {
    "libFLAC.so.12",    "libogg.so.0", "libavformat.so.59",
    "libavcodec.so.59", "libc.so.6",
};

TEST(AudioChanceHeadersOnHost, LibrariesAndNoiseMakeNoFlacOrOggPiece) {
  const fs::path dir = "/usr/lib/x86_64-linux-gnu";
  Bytes image;
  for (const char* name : LIBRARIES) {
    const fs::path path = dir / name;
    if (!fs::exists(path)) continue;
    Bytes lib = read_file(path);
    if (lib.size() > 4 * 1048576) lib.resize(4 * 1048576);
    append(image, lib);
  }
  if (image.empty())
    GTEST_SKIP() << "needs the shared libraries of libflac12, libogg0 or "
                    "ffmpeg under "
                 << dir;
  // Noise of every byte value with the headers every 7 KiB or so.
  std::mt19937 rng(17);
  Bytes noise(3 * 1048576);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  for (uint64_t at = 1000; at + 4 < noise.size(); at += 7001) {
    const char* header = (at / 7001) % 2 ? "fLaC" : "OggS";
    std::copy(header, header + 4, noise.begin() + static_cast<ptrdiff_t>(at));
  }
  append(image, noise);

  TempDir out;
  const RunRecord rec = run_engine("image", out.str("out"), {"flac", "ogg"},
                                   memory_opener(image));
  EXPECT_EQ(rec.outcome, RunOutcome::finished);
  const auto files = files_under(out.path() / "out");
  for (const auto& [name, bytes] : files) ADD_FAILURE() << name;
}

}  // namespace
}  // namespace salvik::test
