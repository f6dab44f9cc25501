#include <fcntl.h>
#include <pthread/qos.h>
#include <signal.h>
#include <spawn.h>
#include <sys/event.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/child_spawn.h"

namespace quorvel {

namespace {

// The watcher: a fork of this threaded process, so only async-signal-safe
// calls. It holds none of our descriptors (a pipe end kept here would hold
// off another child's end of output), waits for our end and then kills the
// child. It tells through `ready_fd` once it watches (or knows we are gone).
[[noreturn]] void watch(pid_t parent, pid_t child, int ready_fd, int descriptor_limit) {
  for (int fd = 0; fd < descriptor_limit; ++fd) {
    if (fd != ready_fd) ::close(fd);
  }
  const int queue = ::kqueue();
  struct kevent change;
  EV_SET(&change, parent, EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
  const bool watching = queue >= 0 && ::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0;
  const bool parent_gone = watching ? ::getppid() != parent : errno == ESRCH;
  ::close(ready_fd);
  if (!watching && !parent_gone) ::_exit(0);  // cannot watch: the child just does not end with us
  if (!parent_gone) {
    struct kevent event;
    while (::kevent(queue, nullptr, 0, &event, 1, nullptr) < 0 && errno == EINTR) {
    }
  }
  ::kill(child, SIGKILL);
  ::_exit(0);
}

int descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
}

// -1 when no watcher could be started.
pid_t start_watcher(pid_t child) {
  const pid_t parent = ::getpid();
  const int limit = descriptor_limit();
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t watcher = ::fork();
  if (watcher == 0) watch(parent, child, ready[1], limit);
  ::close(ready[1]);
  if (watcher > 0) {
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(ready[0]);
  return watcher;
}

}  // namespace

int spawn_child(const SpawnRequest& request, SpawnedChild* spawned) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (request.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, request.output_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (request.merge_stderr) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only 0, 1 and 2 reach the child, whatever other threads have open.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_CLOEXEC_DEFAULT);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  // An ignored SIGPIPE in this process must not stay ignored in the child.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  // Nice values are per process on macOS: the class is what the scheduler weighs.
  if (request.lower_priority) posix_spawnattr_set_qos_class_np(&attr, QOS_CLASS_UTILITY);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, request.program, &actions, &attr, request.argv, request.envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  spawned->pid = pid;
  if (request.ends_with_us) spawned->watcher = start_watcher(pid);
  return 0;
}

void end_watcher(pid_t watcher) {
  if (watcher < 0) return;
  ::kill(watcher, SIGKILL);
  while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quorvel
