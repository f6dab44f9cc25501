#pragma once
// A live speed from a growing count: the bytes gained over the last couple
// of seconds, so that the figure follows a slowdown within that time and
// does not swing with every read. Not thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace quorvel {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateMeter(Clock::duration window = std::chrono::seconds(2)) : window_(window) {}

  // The count as it stood at `when` (later calls, later times).
  void add(Clock::time_point when, int64_t total);
  // Bytes a second over the window; negative before the count has been
  // seen at two moments.
  double per_second() const;

 private:
  Clock::duration window_;
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

}  // namespace quorvel
