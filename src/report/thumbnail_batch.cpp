/*
 * Hands paths to several threads through one shared atomic index, the calling thread working
 * beside them, and gathers the results in a map under a lock. The deadline is tested only before a
 * path is begun, so a picture under way is finished and the call can outlast its budget.
 */
#include "report/thumbnail_batch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace quorvel {

ThumbnailBatch make_thumbnails(const std::vector<std::string>& paths, unsigned threads,
                               std::chrono::steady_clock::duration budget, const ThumbnailFn& make) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& path : paths)
    if (seen.insert(path).second) unique.push_back(path);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  ThumbnailBatch batch;
  std::mutex mutex;  // guards batch.made
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < unique.size(); i = next++) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::optional<std::string> thumbnail = make(unique[i]);
      std::lock_guard<std::mutex> guard(mutex);
      batch.made.emplace(unique[i], std::move(thumbnail));
    }
  };
  // Three paths and four threads give 3: two new threads and the caller. No paths give 1, and the
  // caller's loop ends at once.
  const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(unique.size())));
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < count; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer do the work
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  // No lock is needed here, as every worker has been joined.
  batch.left = unique.size() - batch.made.size();
  return batch;
}

unsigned thumbnail_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace quorvel
