#include "engine/raw_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_util.h"

namespace salvik::test {
namespace {

TEST(RawDevice, WindowsVolumePathDropsTrailingBackslashes) {
  for (const char* drive : {"E:", "E:\\", "E:\\\\\\"})
    EXPECT_EQ(raw_volume_path(drive), "\\\\.\\E:") << drive;
}

// The access mode of the descriptor that the open left behind for `path`.
int access_mode_of_open(const std::filesystem::path& path) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    while (info >> key)
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        return std::stoi(octal, nullptr, 8) & O_ACCMODE;
      }
  }
  return -1;
}

TEST(RawDevice, OpensTheSourceReadOnlyAndLeavesItUntouched) {
  TempDir dir;
  const auto image = dir.path() / "disk.img";
  const Bytes data = inert_noise(3 * 1048576 + 17);
  write_file(image, data);
  struct stat before {};
  ASSERT_EQ(::stat(image.c_str(), &before), 0);

  OpenResult opened = open_raw_device(image.string());
  ASSERT_TRUE(opened.device) << opened.error;
  EXPECT_EQ(access_mode_of_open(image), O_RDONLY);
  Bytes got(data.size() + 100);
  ReadResult r = opened.device->read(got.data(), got.size());
  EXPECT_EQ(r.count, data.size());
  EXPECT_EQ(opened.device->read(got.data(), 10).count, 0u);
  opened.device->close();

  run_engine(image.string(), dir.str("out"));
  struct stat after {};
  ASSERT_EQ(::stat(image.c_str(), &after), 0);
  EXPECT_EQ(read_file(image), data);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(RawDevice, FailedOpenSaysWhy) {
  OpenResult missing = open_raw_device("/no/such/device");
  EXPECT_FALSE(missing.device);
  EXPECT_EQ(missing.error, "No such file or directory");
}

}  // namespace
}  // namespace salvik::test
