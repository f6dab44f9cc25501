#pragma once
// A gate one test thread waits at until another opens it: tests wait on
// these, never on a sleep.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvel::testing {

class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // False when it stayed shut for a minute (a test then fails, not hangs).
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace quorvel::testing
