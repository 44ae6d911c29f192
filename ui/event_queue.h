// A first-in first-out queue between one posting thread and one reading
// thread. Posting never waits on the reader and the queue has no size
// limit; reading never waits for an item to arrive.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace salvik {

template <typename T>
class EventQueue {
 public:
  /// Appends `item` behind everything posted before it.
  void push(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }

  /// The oldest item, taken out of the queue; nothing when it is empty.
  std::optional<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace salvik
