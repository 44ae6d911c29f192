// Expert Witness images made by ewfacquire from the test medium: read as
// the medium, segment after segment, and a damaged chunk read as a bad
// sector is.
#include "engine/ewf_device.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

// Segment files of 1 MiB, the least ewfacquire makes: the medium, which
// compresses little, needs several.
const char* const SEGMENTED = "-c fast -S 1048576";

class EwfImageOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_ewfacquire()) GTEST_SKIP() << "needs ewfacquire (ewf-tools)";
    if (!ewf_supported()) GTEST_SKIP() << "this build reads no E01 images";
    write_file(raw(), medium.bytes);
  }
  fs::path raw() const { return dir.path() / "disk.img"; }
  std::string e01(const char* name) const {
    return dir.str(std::string(name) + ".E01");
  }

  TempDir dir;
  const TestMedium medium;
};

TEST_F(EwfImageOnHost, SegmentedImageCarvesAsTheRawImageDoes) {
  ASSERT_TRUE(acquire_ewf(raw(), dir.path() / "disk", SEGMENTED));
  ASSERT_TRUE(fs::exists(dir.path() / "disk.E03"));

  const Carving whole = carve(raw().string(), dir.path() / "out");
  ASSERT_GE(whole.files.size(), 6u);
  const Carving image = carve(e01("disk"), dir.path() / "out");
  EXPECT_EQ(image.logs, whole.logs);
  EXPECT_EQ(image.files, whole.files);
}

TEST_F(EwfImageOnHost, ReadsByOffsetAcrossSegments) {
  ASSERT_TRUE(acquire_ewf(raw(), dir.path() / "disk", SEGMENTED));
  OpenResult opened = open_raw_device(e01("disk"));
  ASSERT_TRUE(opened.device) << opened.error;
  expect_reads_at_match(*opened.device, medium.bytes);
}

TEST_F(EwfImageOnHost, LaterSegmentIsRefused) {
  ASSERT_TRUE(acquire_ewf(raw(), dir.path() / "disk", SEGMENTED));
  OpenResult opened = open_raw_device(dir.str("disk.E02"));
  EXPECT_FALSE(opened.device);
  EXPECT_EQ(opened.error,
            "this is segment 2 of an Expert Witness image; give its first "
            "segment (the .E01 file) to read the whole image");
}

// The chunk is flipped in an image stored without compression, where the
// medium's bytes can be found in the segment file; the run must be the run
// over the raw image with that chunk's sectors unreadable.
TEST_F(EwfImageOnHost, DamagedChunkIsReadAsABadSectorIs) {
  constexpr uint64_t CHUNK = 16 * 512;  // -b 16
  ASSERT_TRUE(acquire_ewf(raw(), dir.path() / "bad", "-c none -b 16"));
  // A chunk inside the photo document, away from its ends.
  const uint64_t chunk_at =
      (TestMedium::PHOTO_DOCUMENT_AT + 20000) / CHUNK * CHUNK;
  Bytes segment = read_file(e01("bad"));
  const auto chunk_bytes =
      medium.bytes.begin() + static_cast<ptrdiff_t>(chunk_at);
  auto found = std::search(segment.begin(), segment.end(), chunk_bytes,
                           chunk_bytes + 64);
  ASSERT_NE(found, segment.end());
  found[100] ^= 0x5a;
  write_file(e01("bad"), segment);

  MemoryDevice::Faults bad_chunk;
  bad_chunk.bad = {{chunk_at, chunk_at + CHUNK}};
  const Carving sector = carve(e01("bad"), dir.path() / "out",
                               memory_opener(medium.bytes, bad_chunk));
  const Carving image = carve(e01("bad"), dir.path() / "out");
  const std::string error =
      "[ERROR] Cannot read " + e01("bad") + " at offset " +
      std::to_string(chunk_at) + ": the image's data for media bytes " +
      std::to_string(chunk_at) + " to " + std::to_string(chunk_at + CHUNK) +
      " fails its checksum or is missing (" + std::to_string(CHUNK) +
      " bytes replaced by zeros)";
  auto is_error = [](const std::string& line) {
    return line.starts_with("[ERROR]");
  };
  EXPECT_EQ(std::count_if(image.logs.begin(), image.logs.end(), is_error), 1);
  EXPECT_NE(std::find(image.logs.begin(), image.logs.end(), error),
            image.logs.end());
  std::vector<std::string> others = image.logs, sector_others = sector.logs;
  std::erase_if(others, is_error);
  std::erase_if(sector_others, is_error);
  EXPECT_EQ(others, sector_others);
  EXPECT_EQ(image.files, sector.files);
  // The document that holds the chunk was carved with zeros in its place.
  bool zeros_in_document = false;
  for (const auto& [name, data] : image.files)
    if (data.size() == medium.photo_document.size() &&
        std::all_of(
            data.begin() + static_cast<ptrdiff_t>(
                               chunk_at - TestMedium::PHOTO_DOCUMENT_AT),
            data.begin() +
                static_cast<ptrdiff_t>(chunk_at + CHUNK -
                                       TestMedium::PHOTO_DOCUMENT_AT),
            [](uint8_t b) { return b == 0; }))
      zeros_in_document = true;
  EXPECT_TRUE(zeros_in_document);
}

}  // namespace
}  // namespace salvik::test
