#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "utils/thread_priority.h"

namespace quorvel {

void lower_this_thread_priority() {
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  // Measured from the main thread (the window's), so a thread started by a
  // lowered thread and lowered again stays where its parent is.
  errno = 0;
  const int main_thread = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (main_thread == -1 && errno != 0) return;
  const int background = std::min(main_thread + kBackgroundNiceSteps, 19);
  if (now < background) ::setpriority(PRIO_PROCESS, self, background);
}

int spawn_at_background_priority(posix_spawnattr_t*, const std::function<int()>& spawn) {
  int result = 0;
  std::thread spawner([&] {
    lower_this_thread_priority();
    result = spawn();
  });
  spawner.join();
  return result;
}

}  // namespace quorvel
