#pragma once
// One configuration value shared between threads.
//
// A write replaces the value whole; a reader on any thread gets a complete
// copy of either the old or the new value, never a torn one. Lists and texts
// are kept behind an immutable shared pointer, so a read costs one short lock
// and a reference count, never a copy under the lock.

#include <memory>
#include <mutex>
#include <utility>

namespace quorvel {

template <class T>
class ConfigValue {
 public:
  ConfigValue() : value_(std::make_shared<const T>()) {}
  explicit ConfigValue(T initial) : value_(std::make_shared<const T>(std::move(initial))) {}
  ConfigValue(const ConfigValue&) = delete;
  ConfigValue& operator=(const ConfigValue&) = delete;

  // The current value, as a copy. Safe from any thread.
  T get() const { return *snapshot(); }
  // The current value without copying it; it stays valid while held.
  std::shared_ptr<const T> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  // Replaces the value whole. Safe from any thread.
  void set(T v) {
    auto fresh = std::make_shared<const T>(std::move(v));
    std::lock_guard<std::mutex> lock(mutex_);
    value_.swap(fresh);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;  // guarded by mutex_
};

}  // namespace quorvel
