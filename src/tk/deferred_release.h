#pragma once
// Objects that hold toolkit resources must be destroyed on the UI thread. A
// thread that would drop the last reference hands the object here instead;
// the main window's housekeeping tick destroys what has gathered.

#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::tk {

class DeferredReleases {
 public:
  // Any thread.
  void defer(std::shared_ptr<void> object);
  // UI thread: destroys every deferred object; returns how many.
  size_t release_all();
  // Any thread.
  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<void>> objects_;  // guarded by mutex_
};

// Returns memory freed by the C library to the system where it can (glibc).
void return_free_memory();

}  // namespace quorvel::tk
