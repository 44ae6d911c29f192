#include "engine/window_trimmer.h"

#include <chrono>

#include "engine/memory_budget.h"
#include "engine/scan_buffer.h"
#include "engine/spill_map.h"

namespace salvik {

WindowTrimmer::WindowTrimmer(ScanBuffer& window) : window_(window) {
  // No thread where the system does not tell what it would look at.
  if (window_.in_scratch_file() && SpillMap::resident_mapped() > 0)
    thread_ = std::thread([this] { run(); });
}

WindowTrimmer::~WindowTrimmer() {
  if (!thread_.joinable()) return;
  {
    const MutexLock lock(mutex_);
    done_ = true;
  }
  wake_.signal();
  thread_.join();
}

void WindowTrimmer::run() {
  // A check reads a long piece at a few GiB a second: a look a hundred
  // times a second keeps it to tens of MiB beyond the mark.
  constexpr auto EVERY = std::chrono::milliseconds(2);
  const MutexLock lock(mutex_);
  while (!done_) {
    wake_.wait_for(mutex_, EVERY);
    if (done_ || SpillMap::resident_mapped() <= SCRATCH_PAGES_IN_MEMORY)
      continue;
    // All of it: a page the scan reads again comes back from the page
    // cache, and a page it no longer wants costs nothing to let go.
    window_.release_all();
  }
}

}  // namespace salvik
