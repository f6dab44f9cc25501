#include "core/rsync_check.h"

#include <sstream>

#include "core/guard_tool.h"
#include "utils/tool_errors.h"

namespace quorvel {

namespace {

using Outcome = ProcessResult::Outcome;

constexpr const char* kInstallHint = "請安裝 rsync (macOS: brew install rsync; Debian/Ubuntu: apt install rsync)";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// rsync could not be started: the system's words ("rsync: No such file or
// directory") go to the debug line, the user reads what is missing.
std::string not_run_refusal(const std::string& error) {
  log_tool_words("rsync", error);
  const std::string cause = cause_of_tool_error(error);
  if (cause.empty() || cause == "找不到檔案或資料夾") return std::string("找不到 rsync 程式，無法備份。") + kInstallHint;
  return "無法執行 rsync 程式 (" + cause + ")，無法備份。" + kInstallHint;
}

}  // namespace

std::optional<std::string> rsync_banner_refusal(const std::string& version_output) {
  // Every rsync of the Samba project prints so, from 2.6 to 3.x; a wrapper
  // script may print its own lines before.
  std::istringstream lines(version_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rsync  version ", 0) == 0) return std::nullopt;
  }
  return "rsync 不是可用的版本，無法備份 (" + first_line(version_output) + ")。" + kInstallHint;
}

std::optional<std::string> check_rsync(const std::atomic<bool>* stop, std::chrono::milliseconds limit,
                                       RsyncDigests* digests) {
  // Standard output only: a loader's or a wrapper's note on the error output
  // says nothing about the rsync behind it.
  const ProcessResult run = run_guard_tool({"rsync", "--version"}, limit, stop);
  switch (run.outcome) {
    case Outcome::kStopped:
      return std::nullopt;
    case Outcome::kStartFailed:
      return not_run_refusal(run.error);
    case Outcome::kTimedOut:
      return "rsync 沒有回應，無法備份 (rsync --version: " + tool_failure_text(run) + ")";
    case Outcome::kReadFailed:
    case Outcome::kExited:
      break;
  }
  if (!run.succeeded()) return "rsync 無法執行，無法備份 (rsync --version: " + tool_failure_text(run) + ")";
  if (digests) *digests = rsync_digests_of(run.output);
  return rsync_banner_refusal(run.output);
}

}  // namespace quorvel
