#pragma once
// The text an outside tool printed, for a caller that parses it: the one
// runner (utils/process_run.h) with standard output and error merged, and
// every failure (time limit, exit status, could not run, text that is not
// UTF-8) an absent result, optionally told as one ERROR line on the bus.
// Holds no state; any thread may call it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ToolCall {
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  // A failure is told as one ERROR line; otherwise it is silent.
  bool log_failure = true;
  // Bytes that are not UTF-8: kRefuse fails the call; kReplace replaces
  // them, for tools that print names byte for byte.
  enum class BadBytes { kRefuse, kReplace };
  BadBytes bad_bytes = BadBytes::kRefuse;
};

// The output, trimmed, of a tool that ran to its end with status 0.
std::optional<std::string> tool_output(const std::vector<std::string>& argv, const ToolCall& call = {});

}  // namespace quorvel
