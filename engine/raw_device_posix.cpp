// POSIX source: the path is opened as given, read-only, and read with
// pread(2) at a position the stream keeps, so that a stretch that cannot be
// read can be stepped over.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/raw_device.h"

namespace salvik {
namespace {

std::string system_reason(int err) { return std::strerror(err); }

// Errors after which nothing more will come from the device.
bool device_gone(int err) {
  return err == ENODEV || err == ENXIO
#ifdef ENOMEDIUM
         || err == ENOMEDIUM
#endif
      ;
}

// Block devices and regular files are read with pread(2) at a position the
// stream keeps, so that a stretch that cannot be read can be stepped over; a
// pipe or a character device that cannot seek is read in order with read(2).
class PosixDevice final : public RawDevice {
 public:
  PosixDevice(int fd, bool seekable, std::optional<uint64_t> size)
      : fd_(fd), seekable_(seekable), size_(size) {}
  ~PosixDevice() override { close(); }

  ReadResult read(uint8_t* dst, size_t count) override {
    ReadResult r =
        seekable_ ? read_at(pos_, dst, count) : read_from(-1, dst, count);
    pos_ += r.count;
    return r;
  }

  ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) override {
    if (!seekable_) return RawDevice::read_at(offset, dst, count);
    return read_from(static_cast<off_t>(offset), dst, count);
  }

  void skip(uint64_t count) override {
    if (seekable_) {
      pos_ += count;
      return;
    }
    // A stream cannot seek: what is stepped over is read and let go.
    uint8_t scrap[4096];
    while (count > 0) {
      ssize_t got = ::read(fd_, scrap, std::min<uint64_t>(count, sizeof scrap));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      count -= static_cast<uint64_t>(got);
      pos_ += static_cast<uint64_t>(got);
    }
  }

  bool seekable() const override { return seekable_; }
  void rewind(uint64_t count) override {
    if (seekable_) pos_ -= count;
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::optional<uint64_t> size() const override { return size_; }

 private:
  // pread(2) at `offset`, or read(2) where it is negative.
  ReadResult read_from(off_t offset, uint8_t* dst, size_t count) {
    for (;;) {
      ssize_t got = offset >= 0 ? ::pread(fd_, dst, count, offset)
                                : ::read(fd_, dst, count);
      if (got >= 0)
        return {ReadResult::Status::ok, static_cast<size_t>(got), {}};
      if (errno == EINTR) continue;
      int err = errno;
      return {device_gone(err) ? ReadResult::Status::gone
                               : ReadResult::Status::bad_data,
              0, system_reason(err)};
    }
  }

  int fd_;
  bool seekable_;
  std::optional<uint64_t> size_;
  uint64_t pos_ = 0;
};

std::optional<uint64_t> source_length(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
#ifdef BLKGETSIZE64
  uint64_t bytes = 0;
  if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
    return bytes;
#endif
  return std::nullopt;
}

// Device nodes are readable by root and by their group only; a user who
// is neither is told how to get access, not just that it was denied.
std::string open_failure_reason(const std::string& path, int err) {
  std::string reason = system_reason(err);
  struct stat st;
  if ((err != EACCES && err != EPERM) || ::stat(path.c_str(), &st) != 0 ||
      !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
    return reason;
  const struct group* group = ::getgrgid(st.st_gid);
  std::string name = group ? group->gr_name : std::to_string(st.st_gid);
  return reason + " (reading a device needs root, as with sudo, or " +
         "membership of its group '" + name + "': sudo usermod -aG " + name +
         " $USER, then log in again)";
}

}  // namespace

OpenResult open_plain_device(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, open_failure_reason(path, errno)};

  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return {nullptr, system_reason(err)};
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  return {std::make_unique<PosixDevice>(fd, seekable, source_length(fd, st)),
          {}};
}

}  // namespace salvik
