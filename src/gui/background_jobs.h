#pragma once
// The window's short-lived background work (card scans, ejects, connection
// checks, the stop): each job on a thread of its own, so that a slow card or
// a slow tool never holds the UI thread. The jobs are counted, so that the
// window can wait for them before it goes away.
//
// start() from the UI thread; wait_idle() from the thread that owns the
// object. Jobs never touch widgets: they post calls to the UI thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class BackgroundJobs {
 public:
  BackgroundJobs();
  // Waits for every job.
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // Runs `job` on a new thread; an exception it throws is handed to
  // `on_error` on that thread.
  void start(std::function<void()> job, std::function<void(const std::string&)> on_error);
  // True when no job runs any more (at once, or within `limit`).
  bool wait_idle(std::chrono::milliseconds limit);
  int running() const;

 private:
  struct Count {
    mutable std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // guarded by mutex
  };
  std::shared_ptr<Count> count_;
};

}  // namespace quorvel
