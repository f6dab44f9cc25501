/*
 * Runs one outside command under a time limit and turns its outcome into text or an absent result.
 * The limit is converted to whole milliseconds, run_process does the run, and its outcome is
 * sorted into start failure, timeout or exit. Only exit status 0 gets as far as the output checks.
 * Failures are logged only when the caller asked for it, and nothing is kept between calls.
 */
#include "utils/command_executor.h"

#include <chrono>
#include <cmath>

#include "utils/child_process.h"
#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

// For messages only: arguments are not quoted, so one holding a blank looks like two.
std::string join_blank(const std::vector<std::string>& command) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (i) out += ' ';
    out += command[i];
  }
  return out;
}

// Rounds up, so a tiny positive limit such as 0.0004 s becomes 1 ms, not 0. The cap of 1e9 s gives
// 1e12 ms, which keeps the cast within long long.
std::chrono::milliseconds to_millis(double secs) {
  if (!(secs > 0)) return std::chrono::milliseconds(0);  // also NaN
  if (secs > 1e9) secs = 1e9;
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(secs * 1000.0)));
}

}  // namespace

std::optional<std::string> CommandExecutor::run_with_timeout(const std::vector<std::string>& command,
                                                             double timeout_secs, bool capture_output,
                                                             bool log_errors, bool replace_invalid_utf8) {
  auto report = [&](const std::string& line) {
    if (log_errors) logger.error(line);
  };
  try {
    SpawnOptions options;
    options.capture_output = capture_output;
    options.merge_stderr = true;  // success-flag mode: both go to /dev/null
    ProcessResult r = run_process(command, to_millis(timeout_secs), options);

    switch (r.outcome) {
      case ProcessResult::Outcome::kStartFailed:
        report("Critical Command Error: " + r.error);
        return std::nullopt;
      case ProcessResult::Outcome::kTimedOut:
        // Partial output of a killed command is worthless; it is dropped.
        report("Command Timeout: " + join_blank(command));
        return std::nullopt;
      case ProcessResult::Outcome::kExited:
        break;
    }

    if (r.exit_status != 0) {
      // The error text is shown even when it is not clean UTF-8.
      std::string output = trim_whitespace(to_valid_utf8(r.output));
      // A silent tool still gets a reason: "Command 'false' returned non-zero exit status 1."
      if (output.empty()) {
        output = "Command '" + join_blank(command) + "' returned non-zero exit status " +
                 std::to_string(r.exit_status) + ".";
      }
      report("Command Error (" + std::to_string(r.exit_status) + "): " + output);
      return std::nullopt;
    }

    if (!capture_output) return std::string("1");
    if (replace_invalid_utf8) return trim_whitespace(to_valid_utf8(r.output));
    if (!is_valid_utf8(r.output)) {
      report("Critical Command Error: output of '" + join_blank(command) + "' is not valid UTF-8");
      return std::nullopt;
    }
    // Blank output from a successful command gives a present, empty string, so callers can tell it
    // from failure.
    return trim_whitespace(r.output);
  } catch (const std::exception& e) {
    report(std::string("Critical Command Error: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace quorvel
