#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/new_file.h"

namespace salvik {

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

NewFile::Created NewFile::create(const std::filesystem::path& path,
                                 std::string& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return Created::exists;
    error = std::strerror(errno);
    return Created::failed;
  }
  handle_ = fd;
  return Created::ok;
}

bool NewFile::write_all(ByteView data, std::string& error) {
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool NewFile::close(std::string& error) {
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace salvik
