#pragma once
// Runs work on a thread with the stack a macOS secondary thread gets (512
// KiB), where the card scan runs in the program: a recursion that only the
// main thread's large stack survives fails here as it would there. Collect
// results inside `work` and check them after the call.

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace quorvel::testing {

inline void run_on_small_stack(const std::function<void()>& work, size_t stack_bytes = 512 * 1024) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a thread with a small stack");
  pthread_join(thread, nullptr);
}

}  // namespace quorvel::testing
