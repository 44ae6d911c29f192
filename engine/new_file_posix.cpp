/*
 * Creates, fills, closes and renames files through POSIX calls, without replacing a file at
 * creation. A descriptor is held from a successful create until close or the destructor, and
 * write_all needs it open. Failures are reported as errno's text.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/new_file.h"

namespace salvik {

// Closes a file that close() has not; an error here goes unreported, so call close() to learn of
// failed last writes.
NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

NewFile::Created NewFile::create(const std::filesystem::path& path,
                                 std::string& error) {
  int fd;
  do {
    // O_EXCL makes the test for the name and the creation one step, so two writers cannot both
    // create it.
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
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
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
  // Cleared before the call, so that the destructor does not close the same descriptor number
  // again, even after a failure.
  handle_ = -1;
  // EINTR is not retried: Linux has already released the descriptor, and its number may by then
  // belong to another file.
  if (::close(fd) != 0 && errno != EINTR) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

NewFile::Created move_to_new_name(const std::filesystem::path& from,
                                  const std::filesystem::path& to,
                                  std::string& error) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
    return NewFile::Created::ok;
  if (errno == EEXIST) return NewFile::Created::exists;
  // File systems that cannot promise it (some network ones) say EINVAL:
  // a test of the name first leaves only a race with another writer.
  if (errno != EINVAL && errno != ENOSYS) {
    error = std::strerror(errno);
    return NewFile::Created::failed;
  }
#endif
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return NewFile::Created::exists;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = std::strerror(errno);
    return NewFile::Created::failed;
  }
  return NewFile::Created::ok;
}

}  // namespace salvik
