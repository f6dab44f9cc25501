#include "utils/thread_time.h"

#include <time.h>

namespace quorvel {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The scheduler keeps no per-thread account of waits for a core here.
double thread_run_wait_ms() { return 0; }

}  // namespace quorvel
