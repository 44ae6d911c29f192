/*
 * Creates, fills and closes a file through POSIX calls, then renames it, turning errno into a
 * Status on failure. The calls share handle_: create sets it, write_all needs it open, and close
 * or the destructor gives it up.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/new_file.h"

namespace salvik {

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status NewFile::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return Status::name_taken();
    return Status::failed(std::strerror(errno));
  }
  handle_ = fd;
  return Status::success();
}

Status NewFile::write_all(ByteView data) {
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failed(std::strerror(errno));
    }
    // A write may take fewer bytes than offered: if 4 of 10 go, the next turn offers the remaining
    // 6.
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Status::success();
}

Status NewFile::close() {
  if (handle_ == -1) return Status::success();
  int fd = static_cast<int>(handle_);
  // Forgotten before closing, so that neither a second close nor the destructor closes a number
  // the system may have given to another file.
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR)
    return Status::failed(std::strerror(errno));
  return Status::success();
}

Status move_to_new_name(const std::filesystem::path& from,
                        const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
    return Status::success();
  if (errno == EEXIST) return Status::name_taken();
  // File systems that cannot promise it (some network ones) say EINVAL:
  // a test of the name first leaves only a race with another writer.
  if (errno != EINVAL && errno != ENOSYS)
    return Status::failed(std::strerror(errno));
#endif
  struct stat st;
  // lstat does not follow links, so even a dangling link counts as taken; rename would replace it.
  if (::lstat(to.c_str(), &st) == 0) return Status::name_taken();
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Status::failed(std::strerror(errno));
  return Status::success();
}

}  // namespace salvik
