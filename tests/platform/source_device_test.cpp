// The output-on-source check and the source size against the real system:
// the disk this test runs from, and loop devices carrying a real file
// system where the machine lets the test make them (root, losetup, mkfs,
// mount); skipped otherwise.
#include "platform/source_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/carve_command.h"
#include "cli/carve_options.h"
#include "platform/source_size.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string first_line_of(const std::string& command) {
  std::string line;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char text[512];
    if (std::fgets(text, sizeof text, pipe)) line = text;
    ::pclose(pipe);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The /dev node of a device number, from the DEVNAME that sysfs gives it.
std::string dev_node_of(unsigned major, unsigned minor, bool whole_disk) {
  fs::path dir =
      "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  std::error_code ec;
  dir = fs::canonical(dir, ec);
  if (ec) return {};
  if (whole_disk && fs::exists(dir / "partition")) dir = dir.parent_path();
  std::ifstream uevent(dir / "uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.starts_with("DEVNAME=")) return "/dev/" + line.substr(8);
  return {};
}

bool is_block_device(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

TEST(OutputOnSourceDevice, TheDiskThisTestRunsFromHoldsItsTempFolder) {
  test::TempDir dir;
  struct stat st;
  ASSERT_EQ(::stat(dir.str().c_str(), &st), 0);
  const std::string partition =
      dev_node_of(major(st.st_dev), minor(st.st_dev), false);
  const std::string disk =
      dev_node_of(major(st.st_dev), minor(st.st_dev), true);
  if (!is_block_device(partition) || !is_block_device(disk))
    GTEST_SKIP() << "the temp folder's file system has no block device node";

  for (const std::string& source : {partition, disk}) {
    SCOPED_TRACE(source);
    EXPECT_TRUE(output_on_source_device(source, dir.str()));
    // A folder still to be made counts by its nearest existing parent.
    EXPECT_TRUE(output_on_source_device(source, dir.str("not/made/yet")));
  }
  // Only a block device can be the source of a clash.
  EXPECT_FALSE(output_on_source_device("/dev/null", dir.str()));
  EXPECT_FALSE(output_on_source_device(dir.str("no-such-device"), dir.str()));
}

// A loop device over an image file, detached when the test ends.
class LoopDevice {
 public:
  LoopDevice(const fs::path& image, bool partitions) {
    if (::geteuid() != 0) return;
    path_ = first_line_of(std::string("losetup --find --show ") +
                          (partitions ? "--partscan " : "") + image.string());
    if (!is_block_device(path_)) path_.clear();
  }
  ~LoopDevice() {
    if (!path_.empty()) run_quietly("losetup --detach " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An ext4 file system made on `device` and mounted on `mount_point` for the
// test's length.
class Mount {
 public:
  Mount(const std::string& device, const fs::path& mount_point)
      : mount_point_(mount_point) {
    fs::create_directories(mount_point);
    mounted_ = run_quietly("mkfs.ext4 -q -F " + device) &&
               run_quietly("mount " + device + " " + mount_point.string());
  }
  ~Mount() {
    if (mounted_) run_quietly("umount " + mount_point_.string());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path mount_point_;
  bool mounted_ = false;
};

void make_image(const fs::path& path, uint64_t size) {
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

TEST(OutputOnSourceDeviceOnHost, RefusesAFolderOnTheLoopDeviceBeingRead) {
  test::TempDir dir;
  const fs::path image = dir.path() / "card.img";
  make_image(image, 16 * 1048576);
  LoopDevice loop(image, false);
  if (loop.path().empty())
    GTEST_SKIP() << "cannot attach a loop device (needs root and losetup)";
  const fs::path mnt = dir.path() / "mnt";
  Mount mount(loop.path(), mnt);
  if (!mount.mounted()) GTEST_SKIP() << "cannot make and mount a file system";

  const std::string on_card = (mnt / "recovered").string();
  EXPECT_TRUE(output_on_source_device(loop.path(), on_card));
  EXPECT_FALSE(output_on_source_device(loop.path(), dir.str("elsewhere")));
  // The image file itself is never refused: its bytes are not the mount's.
  EXPECT_FALSE(output_on_source_device(image.string(), on_card));

  std::ostringstream out, err;
  EXPECT_EQ(carve_main({"salvik-carve", loop.path(), on_card}, out, err),
            EXIT_USAGE);
  EXPECT_NE(err.str().find("refusing to write into " + on_card),
            std::string::npos)
      << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(on_card));
}

TEST(OutputOnSourceDeviceOnHost, RefusesAFolderOnAPartitionOfTheDiskBeingRead) {
  test::TempDir dir;
  const fs::path image = dir.path() / "disk.img";
  make_image(image, 16 * 1048576);
  {
    // An MBR with one Linux partition from sector 2048 to the end.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char entry[16] = {0,    0, 0, 0, 0x83, 0,    0,    0,
                                     0x00, 8, 0, 0, 0x00, 0x78, 0x00, 0};
    f.seekp(446);
    f.write(reinterpret_cast<const char*>(entry), sizeof entry);
    f.seekp(510);
    f.write("\x55\xAA", 2);
  }
  LoopDevice loop(image, true);
  if (loop.path().empty())
    GTEST_SKIP() << "cannot attach a loop device (needs root and losetup)";
  const std::string partition = loop.path() + "p1";
  if (!is_block_device(partition))
    GTEST_SKIP() << "this kernel shows no partitions of loop devices";
  const fs::path mnt = dir.path() / "mnt";
  Mount mount(partition, mnt);
  if (!mount.mounted()) GTEST_SKIP() << "cannot make and mount a file system";

  EXPECT_TRUE(output_on_source_device(loop.path(), (mnt / "out").string()));
  EXPECT_TRUE(output_on_source_device(partition, (mnt / "out").string()));
  EXPECT_FALSE(output_on_source_device(loop.path(), dir.str("out")));
}

TEST(SourceSize, IsTheLengthOfAFileAndUnknownForAMissingFileOrAPipe) {
  test::TempDir dir;
  const fs::path image = dir.path() / "card.img";
  make_image(image, 3 * 1048576 + 4096);
  EXPECT_EQ(source_size(image.string()), 3 * 1048576 + 4096);
  EXPECT_EQ(source_size(dir.str("missing.img")), std::nullopt);
  ASSERT_EQ(::mkfifo(dir.str("pipe").c_str(), 0600), 0);
  EXPECT_EQ(source_size(dir.str("pipe")), std::nullopt);
}

TEST(SourceSize, IsTheMediumsLengthForASplitImage) {
  test::TempDir dir;
  const std::vector<std::string> paths = test::write_split_image(
      dir.path() / "disk", test::inert_noise(30000), {10000, 15000});
  EXPECT_EQ(source_size(paths[0]), 30000u);
}

TEST(SourceSizeOnHost, IsTheMediumsLengthForAnExpertWitnessImage) {
  if (!test::have_ewfacquire()) GTEST_SKIP() << "needs ewfacquire (ewf-tools)";
  test::TempDir dir;
  const fs::path raw = dir.path() / "card.img";
  make_image(raw, 3 * 1048576 + 4096);
  ASSERT_TRUE(test::acquire_ewf(raw, dir.path() / "card", "-c fast"));
  EXPECT_EQ(source_size(dir.str("card.E01")), 3 * 1048576 + 4096);
}

TEST(SourceSizeOnHost, IsTheCapacityOfALoopDevice) {
  test::TempDir dir;
  const fs::path image = dir.path() / "card.img";
  make_image(image, 3 * 1048576 + 4096);
  LoopDevice loop(image, false);
  if (loop.path().empty())
    GTEST_SKIP() << "cannot attach a loop device (needs root and losetup)";
  EXPECT_EQ(source_size(loop.path()), 3 * 1048576 + 4096);
}

}  // namespace
}  // namespace salvik
