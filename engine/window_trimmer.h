// While it lives, and the scan's window lives in a scratch file, a thread
// lets the window's pages out of memory whenever mapped pages in memory
// pass SCRATCH_PAGES_IN_MEMORY, as a check or the digests of a long piece
// read through it bring them in: they come back from the file when read
// again.
//
// Made and destroyed on the scan's thread, which calls nothing of the
// window but release(), copy_out() and hand_over() meanwhile.
#pragma once

#include <thread>

#include "engine/mutex.h"

namespace salvik {

class ScanBuffer;

class WindowTrimmer {
 public:
  explicit WindowTrimmer(ScanBuffer& window);
  ~WindowTrimmer();
  WindowTrimmer(const WindowTrimmer&) = delete;
  WindowTrimmer& operator=(const WindowTrimmer&) = delete;

 private:
  void run();

  ScanBuffer& window_;
  Mutex mutex_;
  CondVar wake_;
  bool done_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace salvik
