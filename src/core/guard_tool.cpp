#include "core/guard_tool.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utils/program_on_path.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {
using Outcome = ProcessResult::Outcome;
}  // namespace

std::string tool_failure_text(const ProcessResult& run) {
  switch (run.outcome) {
    case Outcome::kExited:
      if (run.exit_status < 0) return "killed by signal " + std::to_string(-run.exit_status);
      return "exit status " + std::to_string(run.exit_status);
    case Outcome::kStartFailed:
    case Outcome::kReadFailed:
      return run.error;
    case Outcome::kTimedOut:
      return "no answer within the time limit";
    case Outcome::kStopped:
      return "stopped";
  }
  return run.error;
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

std::string unusable_reason(const std::string& tool, const ProcessResult& run, const ToolRights& rights) {
  switch (run.outcome) {
    case Outcome::kStartFailed:
      return "找不到或無法執行此工具";
    case Outcome::kTimedOut:
      return "逾時未回應";
    case Outcome::kStopped:
      return "已停止";
    case Outcome::kReadFailed:
      return "異常結束";
    case Outcome::kExited:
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

ProcessResult run_guard_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             const std::atomic<bool>* stop) {
  RunOptions options;
  options.spawn.merge_stderr = false;
  options.spawn.locale = SpawnOptions::Locale::kC;  // iostat's decimal point, smartctl's table: one form to read
  options.limit = limit;
  options.stop = stop;
  ProcessResult run = run_process(argv, options);
  // Kernel messages may carry device names byte for byte; a bad byte must
  // not cost the reading.
  if (run.outcome == Outcome::kExited) run.output = to_valid_utf8(run.output);
  return run;
}

}  // namespace quorvel
