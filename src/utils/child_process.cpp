#include "utils/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "utils/child_spawn.h"

extern char** environ;

namespace quorvel {

namespace {

// Our environment with LC_ALL=C in place of whatever locale was chosen.
std::vector<std::string> environment_in_c_locale() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

bool starts_with(const char* entry, const char* prefix) { return std::strncmp(entry, prefix, std::strlen(prefix)) == 0; }

// Our environment with LC_NUMERIC=C and the rest of the locale as it was: an
// LC_ALL, which would stand above it, becomes LANG in place of every other
// locale variable it overrode.
std::vector<std::string> environment_with_c_numbers() {
  const char* all = std::getenv("LC_ALL");
  const bool all_set = all && *all;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (starts_with(*e, "LC_ALL=") || starts_with(*e, "LC_NUMERIC=")) continue;
    if (all_set && (starts_with(*e, "LC_") || starts_with(*e, "LANG="))) continue;
    env.emplace_back(*e);
  }
  if (all_set) env.emplace_back(std::string("LANG=") + all);
  env.emplace_back("LC_NUMERIC=C");
  return env;
}

// Closes a descriptor once, on any path out of start().
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
  return -1;
}

// A pipe whose two ends are closed on exec; the child's copy of the write
// end is made by dup2, which clears that flag on the copy only.
bool make_pipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  pid_t watcher = -1;  // ended before the child is reaped (utils/child_spawn.h)
  int out_fd = -1;
  // Guards reaping against signalling: while `reaped` is false the pid still
  // names our (possibly zombie) child, so kill() can never hit a stranger.
  std::mutex mutex;
  bool reaped = false;
  int exit_status = 0;

  // Reaps without blocking; true once the child is reaped. Caller holds mutex.
  bool try_reap_locked() {
    if (reaped) return true;
    if (watcher >= 0) {
      if (!has_ended()) return false;
      end_watcher(watcher);
      watcher = -1;
    }
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      reaped = true;
      exit_status = status_of(st);
    } else if (r < 0) {
      // Somebody else reaped it (should not happen); treat as gone.
      reaped = true;
      exit_status = -1;
    }
    return reaped;
  }

  // Whether the child has ended, leaving it unreaped.
  bool has_ended() const {
    siginfo_t info;
    int r;
    do {
      std::memset(&info, 0, sizeof info);
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    return r < 0 || info.si_pid == pid;
  }
};

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const SpawnOptions& options, std::string* error,
                                                  int* error_number) {
  auto fail = [&](const std::string& what, int number) -> std::unique_ptr<ChildProcess> {
    if (error) *error = what;
    if (error_number) *error_number = number;
    return nullptr;
  };
  if (argv.empty()) return fail("empty command", EINVAL);

  FdGuard read_end, write_end;
  if (options.capture_output) {
    int fds[2];
    if (!make_pipe(fds)) return fail(argv[0] + ": " + std::strerror(errno), errno);
    read_end.fd = fds[0];
    write_end.fd = fds[1];
  }

  std::vector<char*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> c_env;
  if (options.locale != SpawnOptions::Locale::kInherit) {
    env_text = options.locale == SpawnOptions::Locale::kC ? environment_in_c_locale() : environment_with_c_numbers();
    for (auto& e : env_text) c_env.push_back(e.data());
    c_env.push_back(nullptr);
  }

  SpawnRequest request;
  request.program = c_argv[0];
  request.argv = c_argv.data();
  request.envp = c_env.empty() ? environ : c_env.data();
  request.output_fd = options.capture_output ? write_end.fd : -1;
  request.merge_stderr = options.merge_stderr;
  request.lower_priority = options.lower_priority;
  request.ends_with_us = options.ends_with_us;
  SpawnedChild spawned;
  if (int rc = spawn_child(request, &spawned); rc != 0) return fail(argv[0] + ": " + std::strerror(rc), rc);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->state_ = std::make_unique<State>();
  child->state_->pid = spawned.pid;
  child->state_->watcher = spawned.watcher;
  child->state_->out_fd = read_end.release();
  return child;
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  send_signal(SIGKILL);
  wait();
  if (state_->out_fd >= 0) ::close(state_->out_fd);
}

pid_t ChildProcess::pid() const { return state_->pid; }

int ChildProcess::output_fd() const { return state_->out_fd; }

ssize_t ChildProcess::read_some(char* buffer, size_t max_bytes) {
  if (state_->out_fd < 0) return 0;
  size_t n = max_bytes < 4096 ? max_bytes : 4096;
  ssize_t r;
  do {
    r = ::read(state_->out_fd, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

int ChildProcess::wait() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->reaped) return state_->exit_status;
  }
  // Wait for the end without reaping, so a concurrent send_signal still
  // targets our zombie and never a recycled pid.
  siginfo_t info;
  int r;
  do {
    std::memset(&info, 0, sizeof info);
    r = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(state_->mutex);
  while (!state_->try_reap_locked()) {
    // waitid said it ended; the reap cannot take long.
    std::this_thread::yield();
  }
  return state_->exit_status;
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->try_reap_locked()) return state_->exit_status;
  return std::nullopt;
}

void ChildProcess::send_signal(int signal) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->reaped) ::kill(state_->pid, signal);
}

}  // namespace quorvel
