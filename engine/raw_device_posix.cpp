// POSIX source: the path is opened as given, read-only, and read with
// pread(2) at a position the stream keeps, so that a stretch that cannot be
// read can be stepped over.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

class PosixDevice final : public RawDevice {
 public:
  explicit PosixDevice(int fd) : fd_(fd) {}
  ~PosixDevice() override { close(); }

  ReadResult read(uint8_t* dst, size_t count) override {
    for (;;) {
      ssize_t got = ::pread(fd_, dst, count, static_cast<off_t>(pos_));
      if (got >= 0) {
        pos_ += static_cast<uint64_t>(got);
        return {ReadResult::Status::ok, static_cast<size_t>(got), {}};
      }
      if (errno == EINTR) continue;
      int err = errno;
      return {device_gone(err) ? ReadResult::Status::gone
                               : ReadResult::Status::bad_data,
              0, system_reason(err)};
    }
  }

  void skip(uint64_t count) override { pos_ += count; }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

}  // namespace

OpenResult open_raw_device(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, system_reason(errno)};

  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return {nullptr, system_reason(err)};
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return {std::make_unique<PosixDevice>(fd), {}};
}

}  // namespace salvik
