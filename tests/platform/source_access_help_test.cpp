// What the window says when this user may not read a source. Checked for a
// device node as a user outside its group: the test, run as root, makes the
// node and asks from a child process that has given up root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform_services.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;

TEST(SourceAccessHelp, NothingToSayOfAReadableOrMissingSource) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("salvik_access_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::ofstream(dir / "card.img") << "bytes";
  EXPECT_EQ(source_access_help((dir / "card.img").string()), "");
  // A missing source is the engine's to report, with its own error line.
  EXPECT_EQ(source_access_help((dir / "gone.img").string()), "");
  fs::remove_all(dir);
}

TEST(SourceAccessHelpOnHost, ADeviceOutsideTheUsersGroupsNamesRootAndTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  const struct group* disk = ::getgrnam("disk");
  if (!disk) GTEST_SKIP() << "no group 'disk' on this system";
  const fs::path dir =
      fs::temp_directory_path() /
      ("salvik_access_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  const fs::path node = dir / "sdz";
  // A loop device's numbers: the node is only looked at, never opened.
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0660, makedev(7, 0)), 0);
  ASSERT_EQ(::chown(node.c_str(), 0, disk->gr_gid), 0);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody, in no group of the node's
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0)
      ::_exit(2);
    const std::string help = source_access_help(node.string());
    (void)!::write(pipe_fds[1], help.data(), help.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string help;
  char chunk[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    help.append(chunk, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(
      help.rfind("You may not read " + node.string() + " (Permission denied).",
                 0),
      0u)
      << help;
  EXPECT_NE(help.find("sudo salvik"), std::string::npos) << help;
  EXPECT_NE(help.find("sudo usermod -aG disk $USER"), std::string::npos)
      << help;
  EXPECT_NE(help.find("pkexec"), std::string::npos) << help;
}

}  // namespace
}  // namespace salvik
