#include "gui/background_jobs.h"

#include <string>
#include <thread>

namespace quorvel {

BackgroundJobs::BackgroundJobs() : count_(std::make_shared<Count>()) {}

BackgroundJobs::~BackgroundJobs() {
  std::unique_lock<std::mutex> lock(count_->mutex);
  count_->idle.wait(lock, [this] { return count_->running == 0; });
}

void BackgroundJobs::start(std::function<void()> job, std::function<void(const std::string&)> on_error) {
  {
    std::lock_guard<std::mutex> lock(count_->mutex);
    ++count_->running;
  }
  // Detached, and the count is shared: the thread ends by itself and only
  // reports that it has.
  std::thread([count = count_, job = std::move(job), on_error = std::move(on_error)]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      if (on_error) on_error(e.what());
    } catch (...) {
      if (on_error) on_error("unknown error");
    }
    // What the job holds goes before the owner may go.
    job = nullptr;
    on_error = nullptr;
    std::lock_guard<std::mutex> lock(count->mutex);
    if (--count->running == 0) count->idle.notify_all();
  }).detach();
}

bool BackgroundJobs::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(count_->mutex);
  return count_->idle.wait_for(lock, limit, [this] { return count_->running == 0; });
}

int BackgroundJobs::running() const {
  std::lock_guard<std::mutex> lock(count_->mutex);
  return count_->running;
}

}  // namespace quorvel
