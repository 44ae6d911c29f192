// A flag one thread sets and another tests, to ask a run to stop.
#pragma once

#include <atomic>

namespace salvik {

class StopEvent {
 public:
  void set() { flag_.store(true, std::memory_order_release); }
  void clear() { flag_.store(false, std::memory_order_release); }
  bool is_set() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace salvik
