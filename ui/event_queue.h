// A first-in first-out queue between the threads that post and the one
// that reads. Posting never waits on the reader and the queue has no size
// limit; reading never waits for an item to arrive.
//
// Threads: push() and try_pop() may be called on any threads. The window's
// queue is posted to by the engine's callbacks, on the scan's worker thread
// and on the engine's filing thread (one at a time), and read on the
// window's thread, by its timer.
#pragma once

#include <deque>
#include <optional>
#include <utility>

#include "engine/mutex.h"

namespace salvik {

template <typename T>
class EventQueue {
 public:
  /// Appends `item` behind everything posted before it.
  void push(T item) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    items_.push_back(std::move(item));
  }

  /// The oldest item, taken out of the queue; nothing when it is empty.
  std::optional<T> try_pop() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  Mutex mutex_;
  std::deque<T> items_ GUARDED_BY(mutex_);
};

}  // namespace salvik
