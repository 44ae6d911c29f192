// Machine code and noise make no RIFF piece: libraries that parse RIFF
// files themselves (their tables name "RIFF", "WAVE", "AVI " and "WEBP")
// and random bytes, scanned for both RIFF rows.
#include <gtest/gtest.h>

#include "engine/carving_engine.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

TEST(RiffScanOnHost, LibrariesThatReadRiffAndNoiseMakeNoPiece) {
  const std::filesystem::path dir = "/usr/lib/x86_64-linux-gnu";
  Bytes image = noise(3 * 1048576, 11);
  int libraries = 0;
  for (const char* name :
       {"libavformat.so.59", "libwebp.so.7", "libwebpdemux.so.2",
        "libsndfile.so.1", "libc.so.6", "libstdc++.so.6"}) {
    const Bytes lib = read_file(dir / name);
    if (lib.empty()) continue;
    append(image, lib);
    ++libraries;
  }
  if (libraries < 3) GTEST_SKIP() << "fewer than 3 of the libraries in " << dir;
  TempDir out;
  run_engine("image", out.str("out"), {"riff", "rf64"}, memory_opener(image));
  EXPECT_EQ(files_under(out.path() / "out"), (std::map<std::string, Bytes>{}));
}

}  // namespace
}  // namespace salvik::test
