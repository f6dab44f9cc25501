#pragma once
// An unbounded first-in first-out queue shared between threads.
// Producers never wait for room; the consumer takes records without waiting.

#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

template <class T>
class SafeQueue {
 public:
  void put(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  // The oldest item, or nothing when the queue is empty. Never blocks for long.
  std::optional<T> get_nowait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // Up to `most` of the oldest items, in order, under one lock: a consumer
  // that took them one by one met the producers at the lock for each.
  std::deque<T> take_up_to(size_t most) {
    std::deque<T> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.size() <= most) {
      taken.swap(items_);
    } else {
      const auto end = items_.begin() + static_cast<std::ptrdiff_t>(most);
      taken.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(end));
      items_.erase(items_.begin(), end);
    }
    return taken;
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;  // guarded by mutex_
};

}  // namespace quorvel
