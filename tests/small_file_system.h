// A tmpfs of a given size mounted for a test's length, where the machine
// lets the test mount one (as root): an output drive that fills up.
// POSIX only.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace salvik::test {

class SmallFileSystem {
 public:
  /// `size` as mount(8) takes it: "40m".
  SmallFileSystem(const std::filesystem::path& at, const std::string& size)
      : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ =
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace salvik::test
