#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/new_file.h"
#include "engine/spill_map.h"
#include "finders/common/units.h"

namespace salvik {
namespace {

constexpr uint64_t PAGE = 4096;

class PosixSpillMap final : public SpillMap {
 public:
  PosixSpillMap(int fd, std::filesystem::path folder, bool linkable)
      : fd_(fd), folder_(std::move(folder)), linkable_(linkable) {}
  ~PosixSpillMap() override {
    if (map_ != nullptr) ::munmap(map_, capacity_);
    ::close(fd_);
  }

  uint8_t* data() override { return static_cast<uint8_t*>(map_); }
  uint64_t capacity() const override { return capacity_; }

  bool grow(uint64_t capacity) override {
    if (capacity <= capacity_) return true;
    capacity = (capacity + PAGE - 1) / PAGE * PAGE;
    // The room is taken on the disk now: a mapped page that found no room
    // when written would end the process, where a refusal here only keeps
    // the window in memory.
    if (::posix_fallocate(fd_, static_cast<off_t>(capacity_),
                          static_cast<off_t>(capacity - capacity_)) != 0)
      return false;
    void* bigger =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (bigger == MAP_FAILED) return false;
    if (map_ != nullptr) ::munmap(map_, capacity_);
    map_ = bigger;
    capacity_ = capacity;
    return true;
  }

  // A page written whole through the file is never read first, where a
  // page first touched through the mapping is filled from the file.
  // In steps of 64 KiB: the page cache keeps the pages of one write
  // together, up to megabytes, and a read through the mapping brings in
  // all of them at once, so that a check reading a few bytes of each
  // megabyte of a long video would have all of it in memory before the
  // trimmer could let any go.
  bool write(uint64_t from, const uint8_t* data, uint64_t length) override {
    constexpr uint64_t STEP = 64 * KiB;
    while (length > 0) {
      const ssize_t n =
          ::pwrite(fd_, data, std::min(length, STEP), static_cast<off_t>(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      from += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return true;
  }

  uint64_t copy_to(NewFile& target, uint64_t from, uint64_t length) override {
#ifdef __linux__
    // Page to page in the kernel: the pieces of a long pending file are
    // written out at twice the speed of a write from the mapping.
    const int out = static_cast<int>(target.native_handle());
    loff_t in = static_cast<loff_t>(from);
    uint64_t copied = 0;
    while (copied < length) {
      const ssize_t n =
          ::copy_file_range(fd_, &in, out, nullptr, length - copied, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      copied += static_cast<uint64_t>(n);
    }
    return copied;
#else
    return 0;
#endif
  }

  void release(uint64_t from, uint64_t length) override {
    // Only whole pages inside the range: the pages at its edges may hold
    // bytes that are still wanted.
    const uint64_t first = (from + PAGE - 1) / PAGE * PAGE;
    const uint64_t last = (from + length) / PAGE * PAGE;
    if (last > first) ::madvise(data() + first, last - first, MADV_DONTNEED);
  }

  void discard(uint64_t from, uint64_t length) override {
    release(from, length);
    // A file split off is a carved file now: every byte of it stays.
    if (cut_) return;
#ifdef FALLOC_FL_PUNCH_HOLE
    const uint64_t first = (from + PAGE - 1) / PAGE * PAGE;
    const uint64_t last = (from + length) / PAGE * PAGE;
    if (last > first)
      ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  static_cast<off_t>(first), static_cast<off_t>(last - first));
#endif
  }

  std::unique_ptr<SpillMap> split(uint64_t length, uint64_t end) override {
    if (!linkable_ || cut_ || length == 0 || length > end || end > capacity_)
      return nullptr;
    const uint64_t boundary = length / PAGE * PAGE;
    std::unique_ptr<SpillMap> made = SpillMap::create(folder_);
    if (!made) return nullptr;
    auto& tail = static_cast<PosixSpillMap&>(*made);
    const uint64_t tail_capacity = (end - boundary + PAGE - 1) / PAGE * PAGE;
    const off_t room = static_cast<off_t>(tail_capacity);
    if (::posix_fallocate(tail.fd_, 0, room) != 0 ||
        !tail.write(0, data() + boundary, end - boundary))
      return nullptr;
    // In place of this file's pages, at once: the scan's views of the
    // window stay where they are, and show the same bytes.
    uint8_t* at = data() + boundary;
    void* placed = ::mmap(at, tail_capacity, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_FIXED, tail.fd_, 0);
    if (placed == MAP_FAILED) {
      ::mmap(at, capacity_ - boundary, PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_FIXED, fd_, static_cast<off_t>(boundary));
      return nullptr;
    }
    tail.map_ = placed;
    tail.capacity_ = tail_capacity;
    if (capacity_ > boundary + tail_capacity)
      ::munmap(at + tail_capacity, capacity_ - boundary - tail_capacity);
    capacity_ = boundary;
    // Read-only: a stray write would change a carved file.
    ::mprotect(map_, capacity_, PROT_READ);
    cut_ = ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
    if (!cut_) cut_error_ = std::strerror(errno);
    return made;
  }

  Status link(const std::filesystem::path& to) override {
    if (!cut_)
      return Status::failed(
          cut_error_.empty() ? "the scratch file was not split" : cut_error_);
    // A nameless file is linked through its entry under /proc; without
    // /proc, through the descriptor itself, which needs more rights.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int done = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(),
                        AT_SYMLINK_FOLLOW);
    if (done != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
      done = ::linkat(fd_, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH);
    if (done == 0) return Status::success();
    if (errno == EEXIST) return Status::name_taken();
    return Status::failed(std::strerror(errno));
  }

 private:
  int fd_;
  const std::filesystem::path folder_;
  // Made without a name, so that one can be given to it.
  const bool linkable_;
  bool cut_ = false;  // split() cut it to a carved file's length
  std::string cut_error_;
  void* map_ = nullptr;
  uint64_t capacity_ = 0;
};

}  // namespace

uint64_t SpillMap::resident_mapped() {
  // The third field of statm counts the resident pages that are backed by
  // a file, of which the scratch file's are all that can grow.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0, shared = 0;
  if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3)
    return 0;
  return shared * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::unique_ptr<SpillMap> SpillMap::create(
    const std::filesystem::path& folder) {
#ifdef O_TMPFILE
  // Nameless from the start, so nothing is left behind whatever becomes of
  // the run, and yet a name can be given to it: a long piece that it holds
  // becomes its file without being written again. File systems without
  // such files (FAT, exFAT) take the named one below.
  const int nameless =
      ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (nameless >= 0)
    return std::make_unique<PosixSpillMap>(nameless, folder, true);
#endif
  std::string pattern = (folder / ".salvik-spill-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  // Unlinked at once: nothing is left behind, whatever becomes of the run.
  ::unlink(pattern.c_str());
  return std::make_unique<PosixSpillMap>(fd, folder, false);
}

}  // namespace salvik
