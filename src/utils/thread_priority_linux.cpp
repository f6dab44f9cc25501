#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/thread_priority.h"

namespace quorvel {

std::optional<int> background_nice_value() {
  // Measured from the main thread (the window's), so a thread started by a
  // lowered thread and lowered again stays where its parent is.
  errno = 0;
  const int main_thread = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (main_thread == -1 && errno != 0) return std::nullopt;
  return std::min(main_thread + kBackgroundNiceSteps, 19);
}

void lower_this_thread_priority() {
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  const std::optional<int> background = background_nice_value();
  if (background && now < *background) ::setpriority(PRIO_PROCESS, self, *background);
}

}  // namespace quorvel
