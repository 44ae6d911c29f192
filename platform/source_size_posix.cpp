// POSIX: a regular file's st_size, or the medium's size when the file is a
// forensic image; a block device's capacity from the kernel, asked through a
// read-only descriptor.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

#include "engine/raw_device.h"
#include "platform/source_size.h"

namespace salvik {
namespace {

std::optional<uint64_t> block_device_size(const std::string& source) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<uint64_t> size;
#ifdef BLKGETSIZE64
  uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
#endif
  if (!size) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= 0) size = static_cast<uint64_t>(end);
  }
  ::close(fd);
  return size;
}

}  // namespace

std::optional<uint64_t> source_size(const std::string& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) {
    // An Expert Witness or split image is as long as the medium it holds,
    // which the scan reads, not as its file.
    if (OpenResult opened = open_raw_device(source); opened.device)
      if (std::optional<uint64_t> size = opened.device->size()) return size;
    return static_cast<uint64_t>(st.st_size);
  }
  if (S_ISBLK(st.st_mode)) return block_device_size(source);
  return std::nullopt;
}

}  // namespace salvik
