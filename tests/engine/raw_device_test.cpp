#include "engine/raw_device.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/test_util.h"

namespace salvik::test {
namespace {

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

// A device node only root and its group may read, opened by someone else:
// the reason says how to get access. Needs root, to make the node and to
// become another user in a child.
TEST(RawDeviceOnHost, DeniedDeviceSaysHowToGetAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string node = dir.str("card");
  // The null device's numbers, owned by root and group 6 (disk), mode 0640.
  if (::mknod(node.c_str(), S_IFCHR | 0640, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  ASSERT_EQ(::chown(node.c_str(), 0, 6), 0);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0)
      ::_exit(2);
    std::string error = open_raw_device(node).error;
    (void)!::write(result[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string error;
  char buf[512];
  for (ssize_t got; (got = ::read(result[0], buf, sizeof buf)) > 0;)
    error.append(buf, static_cast<size_t>(got));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(error.rfind("Permission denied (reading a device needs root", 0),
            0u)
      << error;
  EXPECT_NE(error.find("usermod -aG "), std::string::npos) << error;
}

}  // namespace
}  // namespace salvik::test
