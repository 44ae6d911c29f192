#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
