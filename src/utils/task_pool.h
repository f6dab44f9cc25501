#pragma once
// A fixed-size pool of threads that runs submitted tasks and hands back their
// outcomes in the order in which they finish.
//
// Owned by one thread (the one that submits and takes outcomes); the tasks run
// on the pool's own threads. Leaving the pool (the destructor) always waits
// for every submitted task, whether or not its outcome was taken.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

class TaskPool {
 public:
  // The outcome of one task: its submission index and the error that escaped
  // it (null when it ended normally).
  struct Outcome {
    size_t index = 0;
    std::exception_ptr error;
  };

  // At most max_threads threads (at least one), started as tasks arrive.
  // With a name_prefix the threads are named "{prefix}_{n}" for debuggers
  // (cut to the system's limit).
  explicit TaskPool(int max_threads, std::string name_prefix = "");
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; returns its index.
  size_t submit(std::function<void()> task);
  // Blocks until the next task finishes and stores its outcome; false once
  // every submitted task's outcome has been taken.
  bool next_outcome(Outcome* out);
  // Blocks until every submitted task has finished.
  void wait_all();

 private:
  void work(size_t thread_number);

  const size_t max_threads_;
  const std::string name_prefix_;
  std::vector<std::thread> threads_;  // touched by the owner only

  std::mutex mutex_;  // guards everything below
  std::condition_variable work_ready_;
  std::condition_variable outcome_ready_;
  std::deque<std::pair<size_t, std::function<void()>>> queue_;
  std::deque<Outcome> outcomes_;
  size_t submitted_ = 0;
  size_t finished_ = 0;
  size_t taken_ = 0;
  size_t idle_threads_ = 0;
  bool closing_ = false;
};

}  // namespace quorvel
