#include "utils/process_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "utils/output_lines.h"
#include "utils/process_tree.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = ProcessResult::Outcome;

// `span` after `from`; a span beyond any real run is capped so that the sum
// stays within the clock's range.
Clock::time_point after(Clock::time_point from, std::chrono::milliseconds span) {
  const auto longest =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 100));
  return from + std::min(span, longest);
}

// A child that was ended and did not go: reaped whenever the kernel lets it.
void leave_to_reaper(std::unique_ptr<ChildProcess> child) {
  std::thread([child = std::move(child)]() mutable {
    child->wait();
    child.reset();
  }).detach();
}

// How long, once the child has ended, what is still in its output is read.
// Anything it started may hold the output open and go on writing: that is
// not the child's output, and must not keep the caller reading.
constexpr auto kReadAfterEnd = std::chrono::milliseconds(100);

// Calls on_finish on every way out, before the child's handle goes.
struct FinishGuard {
  const std::function<void()>& on_finish;
  ~FinishGuard() {
    if (on_finish) on_finish();
  }
};

// One run's reading and waiting, with the limit, the stop and the grace of
// an ended child.
class Runner {
 public:
  Runner(ChildProcess& child, std::string program, const RunOptions& options, ProcessResult& result,
         Clock::time_point started)
      : child_(child),
        program_(std::move(program)),
        options_(options),
        result_(result),
        due_(after(started, options.limit)) {}

  // Reads the output to its end, or until an ended child's grace is over.
  void read_output();
  // Waits for the child's end; false when its grace ran out first.
  bool await_exit();

 private:
  // Ends the child when a stop or the time asks for it; false once an ended
  // child's grace is over.
  bool still_waiting();
  void end_child(Outcome why, std::chrono::milliseconds grace);
  void fail_reading(const std::string& why);
  void take(const char* bytes, size_t count);
  void hand_on(std::vector<std::string>& lines);

  ChildProcess& child_;
  const std::string program_;
  const RunOptions& options_;
  ProcessResult& result_;
  Clock::time_point due_;                     // the time limit; after the output, the exit grace too
  std::optional<Clock::time_point> give_up_;  // set once the child was ended
  OutputLines lines_;
};

bool Runner::still_waiting() {
  const auto now = Clock::now();
  const bool stop = options_.stop && options_.stop->load();
  if (!give_up_) {
    if (stop) {
      end_child(Outcome::kStopped, options_.stop_grace);
    } else if (now >= due_) {
      end_child(Outcome::kTimedOut, options_.kill_grace);
    }
  } else if (stop) {
    // A stop shortens the wait for a child ended for another reason.
    give_up_ = std::min(*give_up_, after(now, options_.stop_grace));
  }
  return !give_up_ || Clock::now() < *give_up_;
}

void Runner::end_child(Outcome why, std::chrono::milliseconds grace) {
  result_.outcome = why;
  give_up_ = after(Clock::now(), grace);
  if (options_.end) {
    options_.end(child_);
  } else {
    end_process_tree(child_);
  }
}

void Runner::fail_reading(const std::string& why) {
  result_.error = why;
  if (!give_up_) end_child(Outcome::kReadFailed, options_.kill_grace);
}

void Runner::hand_on(std::vector<std::string>& lines) {
  for (const std::string& line : lines) options_.on_line(line);
  lines.clear();
}

void Runner::take(const char* bytes, size_t count) {
  if (!options_.on_line) {
    result_.output.append(bytes, count);
    return;
  }
  std::vector<std::string> lines;
  lines_.feed(std::string_view(bytes, count), lines);
  hand_on(lines);
}

void Runner::read_output() {
  const int fd = child_.output_fd();
  if (fd < 0) {
    result_.output_ended = true;
    return;
  }
  std::vector<char> buffer(65536);
  // The pipe stays open as long as anything the child started holds it, so
  // the child's own end is looked for at every pass, not only in a pause.
  std::optional<Clock::time_point> read_until;
  bool at_end = false;
  while (!at_end && still_waiting()) {
    if (!read_until && child_.poll()) read_until = Clock::now() + kReadAfterEnd;
    if (read_until && Clock::now() >= *read_until) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, read_until ? 0 : 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (read_until) break;  // the child has gone and left nothing unread
      continue;
    }
    ssize_t n = 0;
    if (ready > 0) {
      do {
        n = ::read(fd, buffer.data(), buffer.size());
      } while (n < 0 && errno == EINTR);
    }
    if (n < 0) return fail_reading("cannot read " + program_ + "'s output: " + std::strerror(errno));
    at_end = n == 0;  // a poll error, too, leaves nothing more to get
    if (at_end) break;
    try {
      take(buffer.data(), static_cast<size_t>(n));
    } catch (const std::exception& e) {
      return fail_reading(e.what());
    }
  }
  result_.output_ended = at_end;
  // A last line without its break is the child's own when the output ended
  // or the child went by itself; one cut off by a kill is dropped.
  if (!options_.on_line || !(at_end || (read_until && !give_up_))) return;
  try {
    std::vector<std::string> last;
    lines_.finish(last);
    hand_on(last);
  } catch (const std::exception& e) {
    fail_reading(e.what());
  }
}

bool Runner::await_exit() {
  due_ = std::min(due_, after(Clock::now(), options_.exit_grace));
  auto pause = std::chrono::microseconds(200);
  while (!child_.poll()) {
    if (!still_waiting()) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  return true;
}

}  // namespace

void end_process_tree(ChildProcess& child) {
  child.send_signal(SIGSTOP);
  kill_descendants(child.pid());
  child.send_signal(SIGKILL);
}

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessResult result;
  if (options.stop && options.stop->load()) {
    result.outcome = Outcome::kStopped;
    return result;
  }
  const auto started = Clock::now();
  std::unique_ptr<ChildProcess> child =
      ChildProcess::start(argv, options.spawn, &result.error, &result.start_errno);
  if (!child) {
    result.outcome = Outcome::kStartFailed;
    return result;
  }
  result.outcome = Outcome::kExited;
  result.pid = child->pid();
  bool gone = false;
  {
    FinishGuard finish{options.on_finish};
    if (options.on_start) options.on_start(*child);
    Runner runner(*child, argv[0], options, result, started);
    runner.read_output();
    if (options.on_output_end) options.on_output_end();
    gone = runner.await_exit();
  }
  if (!gone) {
    leave_to_reaper(std::move(child));
    return result;
  }
  result.exit_status = child->wait();
  result.reaped = true;
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const SpawnOptions& spawn) {
  RunOptions options;
  options.spawn = spawn;
  options.limit = limit;
  return run_process(argv, options);
}

}  // namespace quorvel
