#include "core/guard_tool.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utils/child_process.h"
#include "utils/program_on_path.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

bool is_set(const std::atomic<bool>* flag) { return flag && flag->load(); }

// Reads the child's output until it ends, the time is up or the stop is set;
// how it ended.
GuardToolRun::Outcome gather_output(ChildProcess& child, Clock::time_point deadline,
                                    const std::atomic<bool>* stop, std::string* output) {
  const int fd = child.output_fd();
  char buffer[4096];
  // The pipe stays open as long as a grandchild holds it: the child's own end
  // counts too, after which only what is buffered is read.
  bool child_ended = false;
  while (true) {
    if (is_set(stop)) return GuardToolRun::Outcome::kStopped;
    if (Clock::now() >= deadline) return GuardToolRun::Outcome::kTimedOut;
    struct pollfd p {
      fd, POLLIN, 0
    };
    const int ready = ::poll(&p, 1, child_ended ? 0 : 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return GuardToolRun::Outcome::kExited;
    }
    if (ready == 0) {
      if (child_ended) return GuardToolRun::Outcome::kExited;
      child_ended = child.poll().has_value();
      continue;
    }
    const ssize_t n = child.read_some(buffer, sizeof buffer);
    if (n <= 0) return GuardToolRun::Outcome::kExited;
    output->append(buffer, static_cast<size_t>(n));
  }
}

// Waits for the child to end after its output has closed.
GuardToolRun::Outcome await_exit(ChildProcess& child, Clock::time_point deadline,
                                 const std::atomic<bool>* stop) {
  while (!child.poll()) {
    if (is_set(stop)) return GuardToolRun::Outcome::kStopped;
    if (Clock::now() >= deadline) return GuardToolRun::Outcome::kTimedOut;
    ::usleep(10000);
  }
  return GuardToolRun::Outcome::kExited;
}

}  // namespace

std::string GuardToolRun::failure_text() const {
  switch (outcome) {
    case Outcome::kExited:
      if (exit_status < 0) return "killed by signal " + std::to_string(-exit_status);
      return "exit status " + std::to_string(exit_status);
    case Outcome::kNotRun:
      return error;
    case Outcome::kTimedOut:
      return "no answer within the time limit";
    case Outcome::kStopped:
      return "stopped";
  }
  return error;
}

ToolRights ToolRights::of_this_process() {
  ToolRights rights;
  rights.is_admin = ::geteuid() == 0;
  std::ifstream restrict("/proc/sys/kernel/dmesg_restrict");
  std::string value;
  rights.kernel_log_restricted = restrict >> value && value == "1";
  return rights;
}

namespace {

// smartctl's exit status is a bit mask; only its three low bits say why no
// reading came (the higher ones report the disk's health). Bit 0 is also
// what smartctl gives for a device whose type it cannot tell (a loop or
// virtual disk, many USB readers).
std::string smartctl_failure(int exit_status) {
  const std::string status = "smartctl 結束碼 " + std::to_string(exit_status);
  if (exit_status & 0x1) return "此裝置讀不到磁碟健康資訊：smartctl 無法辨識此類裝置 (" + status + ")";
  if (exit_status & 0x2) return "此裝置讀不到磁碟健康資訊：無法開啟裝置，可能不支援 SMART 或處於省電模式 (" + status + ")";
  if (exit_status & 0x4) return "此裝置讀不到磁碟健康資訊：裝置不接受 SMART 指令 (" + status + ")";
  return "結束碼 " + std::to_string(exit_status);
}

}  // namespace

std::string unusable_reason(const std::string& tool, const GuardToolRun& run, const ToolRights& rights) {
  switch (run.outcome) {
    case GuardToolRun::Outcome::kNotRun:
      return "找不到或無法執行此工具";
    case GuardToolRun::Outcome::kTimedOut:
      return "逾時未回應";
    case GuardToolRun::Outcome::kStopped:
      return "已停止";
    case GuardToolRun::Outcome::kExited:
      break;
  }
  if (!rights.is_admin) {
    // smartctl's bit 1: the device could not be opened.
    if (tool == "smartctl" && run.exit_status > 0 && (run.exit_status & 0x2) != 0) return "需要系統管理員權限";
    if (tool == "dmesg" && run.exit_status != 0 && rights.kernel_log_restricted) return "需要系統管理員權限";
  }
  if (run.exit_status < 0) return "異常結束";
  if (tool == "smartctl") return smartctl_failure(run.exit_status);
  return "結束碼 " + std::to_string(run.exit_status);
}

std::string system_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (program_on_path(name, path ? path : "")) return name;
  for (const char* folder : {"/usr/sbin", "/sbin"}) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate.string();
  }
  return name;
}

GuardToolRun run_guard_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            bool keep_stderr, const std::atomic<bool>* stop) {
  GuardToolRun run;
  SpawnOptions options;
  options.capture_output = true;
  options.merge_stderr = keep_stderr;
  options.locale = SpawnOptions::Locale::kC;  // iostat's decimal point, smartctl's table: one form to read
  auto child = ChildProcess::start(argv, options, &run.error);
  if (!child) {
    run.outcome = GuardToolRun::Outcome::kNotRun;
    return run;
  }
  const auto deadline = Clock::now() + limit;
  std::string raw;
  run.outcome = gather_output(*child, deadline, stop, &raw);
  if (run.outcome == GuardToolRun::Outcome::kExited) run.outcome = await_exit(*child, deadline, stop);
  if (run.outcome != GuardToolRun::Outcome::kExited) {
    child->send_signal(SIGKILL);
    child->wait();
    return run;
  }
  run.exit_status = child->wait();
  // Kernel messages may carry device names byte for byte; a bad byte must
  // not cost the reading.
  run.output = to_valid_utf8(raw);
  return run;
}

}  // namespace quorvel
