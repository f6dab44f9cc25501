#include "core/rsync_check.h"

#include <chrono>

#include "utils/child_process.h"

namespace quorvel {

namespace {

constexpr const char* kInstallHint = "請安裝 rsync (macOS: brew install rsync; Debian/Ubuntu: apt install rsync)";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::optional<std::string> rsync_refusal(const std::optional<std::string>& version_output) {
  if (!version_output) return std::string("找不到 rsync，無法備份。") + kInstallHint;
  // Every rsync of the Samba project starts so, from 2.6 to 3.x.
  if (version_output->rfind("rsync  version ", 0) == 0) return std::nullopt;
  return "rsync 不是可用的版本，無法備份 (" + first_line(*version_output) + ")。" + kInstallHint;
}

std::optional<std::string> check_rsync() {
  SpawnOptions options;
  options.c_locale = true;
  const ProcessResult run = run_process({"rsync", "--version"}, std::chrono::seconds(5), options);
  if (run.outcome != ProcessResult::Outcome::kExited || run.exit_status != 0) return rsync_refusal(std::nullopt);
  return rsync_refusal(run.output);
}

}  // namespace quorvel
