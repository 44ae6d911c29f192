// Split raw images: the segments of one medium, read as the medium.
#include "engine/split_raw_device.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

// Three segments of three sizes, one cut through the database.
const std::vector<size_t> SEGMENTS = {1500000, 1700000};

TEST(SplitRawImage, CarvesAsTheWholeImageDoes) {
  TempDir dir;
  const TestMedium medium;
  write_file(dir.path() / "disk.img", medium.bytes);
  const std::vector<std::string> paths =
      write_split_image(dir.path() / "disk", medium.bytes, SEGMENTS);
  ASSERT_EQ(paths.size(), 3u);

  const Carving whole = carve(dir.str("disk.img"), dir.path() / "out");
  ASSERT_GE(whole.files.size(), 6u);
  const Carving split = carve(paths[0], dir.path() / "out");
  EXPECT_EQ(split.logs, whole.logs);
  EXPECT_EQ(split.files, whole.files);
}

TEST(SplitRawImage, ReadsByOffsetAcrossSegments) {
  TempDir dir;
  const TestMedium medium;
  const std::vector<std::string> paths =
      write_split_image(dir.path() / "disk", medium.bytes, SEGMENTS);
  OpenResult opened = open_raw_device(paths[0]);
  ASSERT_TRUE(opened.device) << opened.error;
  expect_reads_at_match(*opened.device, medium.bytes);
}

// Which file names start a split image, and what becomes of the others.
TEST(SplitRawImage, OnlyAFirstSegmentOpensTheSet) {
  TempDir dir;
  const Bytes medium = inert_noise(30000);
  write_split_image(dir.path() / "disk", medium, {10000, 15000});
  write_split_image(dir.path() / "lone", medium, {});
  write_file(dir.path() / "orphan.002", medium);
  struct Case {
    const char* name;
    uint64_t size;      // 0: refused
    std::string error;  // when refused
  };
  const Case cases[] = {
      {"disk.001", 30000, {}},
      {"disk.002", 0,
       "this is segment 2 of a split image; give its first segment (" +
           dir.str("disk.001") + ") to read the whole image"},
      {"lone.001", 30000, {}},    // a set of one: the file itself
      {"orphan.002", 30000, {}},  // no first segment: the file itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenResult opened = open_raw_device(dir.str(c.name));
    if (c.size == 0) {
      EXPECT_FALSE(opened.device);
      EXPECT_EQ(opened.error, c.error);
      continue;
    }
    ASSERT_TRUE(opened.device) << opened.error;
    EXPECT_EQ(opened.device->size(), c.size);
  }
}

// A segment that fails to read is a stretch that cannot be read, at its
// offset in the medium, and the segments after it are read on.
TEST(SplitRawImage, UnreadableSegmentIsABadStretchAtItsMediumOffset) {
  const Bytes medium = inert_noise(3 * 4096);
  auto opener = [&](const std::string& path) -> OpenResult {
    const size_t index = static_cast<size_t>(path.back() - '1');
    MemoryDevice::Faults faults;
    if (index == 1) faults.bad = {{0, 4096}};
    return {std::make_unique<MemoryDevice>(
                Bytes(medium.begin() + 4096 * index,
                      medium.begin() + 4096 * (index + 1)),
                faults),
            {}};
  };
  OpenResult opened =
      open_split_raw_device({"d.001", "d.002", "d.003"}, opener);
  ASSERT_TRUE(opened.device) << opened.error;
  RawDevice& device = *opened.device;
  Bytes got(3 * 4096);
  ReadResult r = device.read(got.data(), got.size());
  EXPECT_EQ(r.status, ReadResult::Status::ok);
  EXPECT_EQ(r.count, 4096u);  // up to the failing segment
  r = device.read(got.data(), got.size());
  EXPECT_EQ(r.status, ReadResult::Status::bad_data);
  EXPECT_EQ(r.error, "Input/output error (in d.002)");
  device.skip(4096);
  r = device.read(got.data(), got.size());
  EXPECT_EQ(r.count, 4096u);
  EXPECT_TRUE(
      std::equal(got.begin(), got.begin() + 4096, medium.begin() + 2 * 4096));
}

}  // namespace
}  // namespace salvik::test
