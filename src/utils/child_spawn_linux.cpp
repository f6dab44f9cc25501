#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "utils/child_spawn.h"
#include "utils/thread_priority.h"

namespace quorvel {

namespace {

// What the child needs, worked out before the fork: after it, only
// async-signal-safe calls are allowed (we are a threaded process).
struct Prepared {
  const SpawnRequest* request;
  const char* path;             // the program, found on PATH
  pid_t parent;                 // this process
  std::optional<int> nice;      // background priority to take, if asked
  int error_fd;                 // write end of the pipe that reports a failed exec
  int descriptor_limit;         // for closing descriptors when close_range is missing
};

// argv[0] as execvp would find it, looked up here rather than in the child.
std::string find_program(const char* name, int* error) {
  *error = 0;
  std::string text(name);
  if (text.find('/') != std::string::npos) return text;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  *error = ENOENT;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + text;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        *error = 0;
        return candidate;
      }
      *error = EACCES;  // as execvp: remembered, the search goes on
    }
    start = end + 1;
  }
  return {};
}

[[noreturn]] void fail_in_child(int error_fd, int error) {
  while (::write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// `fd` moved above the standard descriptors, so that setting those up never
// overwrites it (our own 0-2 may have been closed when we were started).
int above_standard(int fd) { return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

// `from` becomes `to`, open across exec.
bool put_at(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

void close_all_but(int keep, int limit) {
  const bool below_closed = keep == 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
  if (below_closed && ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) return;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Handlers of ours must not run in the child before exec; dispositions set to
// ignore stay, except SIGPIPE, which a writer to a closed pipe must die of.
void default_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    if (sig != SIGPIPE && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) continue;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(sig, &plain, nullptr);
  }
}

[[noreturn]] void become_the_program(const Prepared& p) {
  const SpawnRequest& r = *p.request;
  const int error_fd = above_standard(p.error_fd);
  if (r.ends_with_us) {
    // Killed when the thread that forked us ends; that thread waits for our
    // exec, so only the whole program can end first, and if it already has,
    // the signal will never come: we end ourselves instead.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(error_fd, errno);
    if (::getppid() != p.parent) ::_exit(127);
  }
  const int output = above_standard(r.output_fd);
  const int null_fd = above_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (error_fd < 0 || null_fd < 0 || (r.output_fd >= 0 && output < 0)) fail_in_child(error_fd, errno);
  if (!put_at(output >= 0 ? output : null_fd, 1) || !put_at(r.merge_stderr ? 1 : null_fd, 2) ||
      !put_at(null_fd, 0)) {
    fail_in_child(error_fd, errno);
  }
  close_all_but(error_fd, p.descriptor_limit);
  if (p.nice && ::getpriority(PRIO_PROCESS, 0) < *p.nice) ::setpriority(PRIO_PROCESS, 0, *p.nice);
  default_signals();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.path, r.argv, r.envp);
  fail_in_child(error_fd, errno);
}

int descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur);
}

}  // namespace

// fork, not posix_spawn: the parent-death signal can only be asked for from
// inside the child, between fork and exec.
int spawn_child(const SpawnRequest& request, SpawnedChild* spawned) {
  int error = 0;
  const std::string path = find_program(request.program, &error);
  if (error != 0) return error;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  Prepared prepared{&request, path.c_str(), ::getpid(),
                    request.lower_priority ? background_nice_value() : std::nullopt, report[1],
                    descriptor_limit()};
  // No signal of ours may reach a handler in the child before it has put
  // every handler back to the default.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) become_the_program(prepared);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fork_error;
  }
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child_error;
  }
  spawned->pid = pid;
  return 0;
}

void end_watcher(pid_t) {}

}  // namespace quorvel
