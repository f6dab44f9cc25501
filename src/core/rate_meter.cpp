#include "core/rate_meter.h"

namespace quorvel {

void RateMeter::add(Clock::time_point when, int64_t total) {
  samples_.emplace_back(when, total);
  // One sample at or before the window's start stays: it spans the window.
  while (samples_.size() > 2 && samples_[1].first <= when - window_) samples_.pop_front();
}

double RateMeter::per_second() const {
  if (samples_.size() < 2) return -1;
  const double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  if (seconds <= 0) return -1;
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

}  // namespace quorvel
