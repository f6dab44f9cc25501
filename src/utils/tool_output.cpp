#include "utils/tool_output.h"

#include "utils/logger.h"
#include "utils/process_run.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

std::string join_blank(const std::vector<std::string>& command) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (i) out += ' ';
    out += command[i];
  }
  return out;
}

// Why the run gave no usable text, as one log line; empty when it did.
std::string failure_line(const std::vector<std::string>& argv, const ProcessResult& r) {
  switch (r.outcome) {
    case ProcessResult::Outcome::kStartFailed:
    case ProcessResult::Outcome::kReadFailed:
      return "Critical Command Error: " + r.error;
    case ProcessResult::Outcome::kTimedOut:
    case ProcessResult::Outcome::kStopped:
      // Partial output of a killed command is worthless; it is dropped.
      return "Command Timeout: " + join_blank(argv);
    case ProcessResult::Outcome::kExited:
      break;
  }
  if (r.exit_status == 0) return "";
  // The error text is shown even when it is not clean UTF-8.
  std::string output = trim_whitespace(to_valid_utf8(r.output));
  if (output.empty()) {
    output = "Command '" + join_blank(argv) + "' returned non-zero exit status " +
             std::to_string(r.exit_status) + ".";
  }
  return "Command Error (" + std::to_string(r.exit_status) + "): " + output;
}

}  // namespace

std::optional<std::string> tool_output(const std::vector<std::string>& argv, const ToolCall& call) {
  auto report = [&](const std::string& line) {
    if (call.log_failure) logger.error(line);
  };
  try {
    const ProcessResult r = run_process(argv, call.limit);
    if (const std::string failure = failure_line(argv, r); !failure.empty()) {
      report(failure);
      return std::nullopt;
    }
    if (call.bad_bytes == ToolCall::BadBytes::kReplace) return trim_whitespace(to_valid_utf8(r.output));
    if (!is_valid_utf8(r.output)) {
      report("Critical Command Error: output of '" + join_blank(argv) + "' is not valid UTF-8");
      return std::nullopt;
    }
    return trim_whitespace(r.output);
  } catch (const std::exception& e) {
    report(std::string("Critical Command Error: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace quorvel
