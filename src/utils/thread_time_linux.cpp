/*
 * Reads the calling thread's processor time from its own clock and its waiting time from the
 * scheduler's figures in /proc, and gives both in milliseconds.
 */
#include "utils/thread_time.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace quorvel {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The file stays open: a tick reads it twice.
double thread_run_wait_ms() {
  // One descriptor per thread, since thread-self means the thread that opens it.
  thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  char text[96];
  const ssize_t n = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long long on_cpu = 0, waiting = 0;
  return std::sscanf(text, "%llu %llu", &on_cpu, &waiting) == 2 ? waiting / 1e6 : 0;
}

}  // namespace quorvel
