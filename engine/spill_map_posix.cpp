#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/new_file.h"
#include "engine/spill_map.h"

namespace salvik {
namespace {

constexpr uint64_t PAGE = 4096;

class PosixSpillMap final : public SpillMap {
 public:
  explicit PosixSpillMap(int fd) : fd_(fd) {}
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
  bool write(uint64_t from, const uint8_t* data, uint64_t length) override {
    while (length > 0) {
      const ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(from));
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
#ifdef FALLOC_FL_PUNCH_HOLE
    const uint64_t first = (from + PAGE - 1) / PAGE * PAGE;
    const uint64_t last = (from + length) / PAGE * PAGE;
    if (last > first)
      ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  static_cast<off_t>(first), static_cast<off_t>(last - first));
#endif
  }

 private:
  int fd_;
  void* map_ = nullptr;
  uint64_t capacity_ = 0;
};

}  // namespace

std::unique_ptr<SpillMap> SpillMap::create(
    const std::filesystem::path& folder) {
  std::string pattern = (folder / ".salvik-spill-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  // Unlinked at once: nothing is left behind, whatever becomes of the run.
  ::unlink(pattern.c_str());
  return std::make_unique<PosixSpillMap>(fd);
}

}  // namespace salvik
