// Real files of the kinds whose structure can tell a whole file from a
// damaged one, each in an image beside its first half and beside a copy
// with foreign bytes inserted in its middle, all followed by noise: every
// whole file comes out valid and exact, and nothing under valid/ is a
// damaged copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

const fs::path TESTS = fs::path(__FILE__).parent_path().parent_path();

// One file of each kind and make (encoder, writer), from the test data.
const char* const FILES[] = {
    "engine/data/jpeg_baseline.jpg",
    "engine/data/jpeg_progressive.jpg",
    "engine/data/jpeg_exif_thumbnail.jpg",
    "engine/data/png_rgb.png",
    "finders/data/interlaced.png",
    "finders/data/animated.gif",
    "finders/data/plasma.gif",
    "engine/data/pdf_plain.pdf",
    "engine/data/pdf_incremental.pdf",
    "finders/data/pdf_xref_stream.pdf",
    "engine/data/zip_with_comment.zip",
    "finders/data/normal.7z",
    "finders/data/stored.7z",
    "finders/data/clip.mp4",  // its moov box after its data
    "finders/data/tone.flac",
    "finders/data/noise.flac",
    "finders/data/tone.opus",
    "finders/data/two_streams.ogg",
};

bool holds(const Bytes& hay, const Bytes& needle, size_t from) {
  return std::search(hay.begin() + static_cast<ptrdiff_t>(from), hay.end(),
                     needle.begin(), needle.end()) != hay.end();
}

TEST(DamagedCopies, WholeFilesComeOutValidAndDamagedCopiesNever) {
  std::vector<Bytes> whole;
  std::vector<Placed> parts;
  uint64_t at = 4096;
  uint32_t seed = 1;
  auto place = [&](const Bytes& data) {
    parts.push_back({at, data});
    at += data.size() + 65536 + 977;  // noise behind every file
  };
  for (const char* name : FILES) {
    const Bytes file = read_file(TESTS / name);
    ASSERT_GT(file.size(), 64u) << name;
    whole.push_back(file);
    const size_t half = file.size() / 2;
    Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(half));
    Bytes spliced = cut;
    append(spliced, inert_noise(4096, ++seed));
    spliced.insert(spliced.end(), file.begin() + static_cast<ptrdiff_t>(half),
                   file.end());
    place(file);
    place(cut);
    place(spliced);
  }
  const Bytes image = image_of(at, parts);
  TempDir dir;
  const RunRecord rec =
      run_engine("vol", dir.str("out"), all_keys(), memory_opener(image));
  const auto files = files_under(dir.path() / "out");

  for (size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(FILES[i]);
    bool found = false;
    for (const auto& [path, bytes] : files)
      found |= path.starts_with("valid/") && bytes == whole[i];
    EXPECT_TRUE(found) << ::testing::PrintToString(rec.logs);
  }
  // Under valid/: a whole file, or a whole file stored inside one (a
  // photo's thumbnail); never a copy's start that is not a whole file.
  for (const auto& [path, bytes] : files) {
    if (!path.starts_with("valid/")) continue;
    SCOPED_TRACE(path);
    bool known = false;
    for (const Bytes& w : whole) known |= bytes == w || holds(w, bytes, 1);
    EXPECT_TRUE(known) << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace salvik::test
