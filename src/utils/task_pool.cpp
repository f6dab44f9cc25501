/*
 * Runs queued tasks on threads that are started on demand, up to a limit. submit puts a task with
 * its index into queue_, a thread in work takes it out, runs it and leaves an Outcome in
 * outcomes_, and next_outcome hands that to the owner. The counters submitted_, finished_ and
 * taken_ tell the owner's waits when they are done.
 */
#include "utils/task_pool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace quorvel {

TaskPool::TaskPool(int max_threads, std::string name_prefix)
    : max_threads_(static_cast<size_t>(std::max(1, max_threads))), name_prefix_(std::move(name_prefix)) {}

TaskPool::~TaskPool() {
  wait_all();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

size_t TaskPool::submit(std::function<void()> task) {
  size_t index;
  bool start_thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = submitted_++;
    queue_.emplace_back(index, std::move(task));
    // A new thread only when none is waiting for work.
    start_thread = idle_threads_ < queue_.size() && threads_.size() < max_threads_;
  }
  // A new thread needs no wake-up: its first wait finds the task already queued. With one idle
  // thread and two queued tasks, 1 < 2 starts another if the limit allows.
  if (start_thread) {
    size_t number = threads_.size();
    threads_.emplace_back([this, number] { work(number); });
  } else {
    work_ready_.notify_one();
  }
  return index;
}

bool TaskPool::next_outcome(Outcome* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Taken outcomes count here, not finished tasks: with 3 submitted and 2 taken, the call waits
  // for the third.
  if (taken_ == submitted_) return false;
  outcome_ready_.wait(lock, [this] { return !outcomes_.empty(); });
  *out = std::move(outcomes_.front());
  outcomes_.pop_front();
  ++taken_;
  return true;
}

void TaskPool::wait_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  outcome_ready_.wait(lock, [this] { return finished_ == submitted_; });
}

void TaskPool::work(size_t thread_number) {
  if (!name_prefix_.empty()) {
    // The kernel keeps at most 15 characters of a thread's name.
    std::string name = (name_prefix_ + "_" + std::to_string(thread_number)).substr(0, 15);
#ifdef __APPLE__
    pthread_setname_np(name.c_str());
#else
    pthread_setname_np(pthread_self(), name.c_str());
#endif
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ++idle_threads_;
    work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_threads_;
    // The wait ends with an empty queue only when closing_ is set, so queued tasks still run
    // first.
    if (queue_.empty()) return;  // closing
    auto [index, task] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Outcome outcome{index, nullptr};
    try {
      task();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    task = nullptr;  // what the task holds goes before its outcome is seen
    lock.lock();
    outcomes_.push_back(std::move(outcome));
    ++finished_;
    outcome_ready_.notify_all();
  }
}

}  // namespace quorvel
