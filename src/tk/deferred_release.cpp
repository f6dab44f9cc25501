/*
 * Gathers shared references under a mutex and drops them together on whichever thread calls
 * release_all.
 */
#include "tk/deferred_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::tk {

void DeferredReleases::defer(std::shared_ptr<void> object) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.push_back(std::move(object));
}

size_t DeferredReleases::release_all() {
  std::vector<std::shared_ptr<void>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the member list, so anything deferred during the sweep waits for the next
    // call.
    taken.swap(objects_);
  }
  // Destroyed here, outside the lock: a destructor may defer more objects.
  const size_t count = taken.size();
  // An object still referenced elsewhere outlives this, though it is counted.
  taken.clear();
  return count;
}

size_t DeferredReleases::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.size();
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quorvel::tk
