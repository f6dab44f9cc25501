#pragma once
// The one place through which the system runs an outside tool whose output it
// then parses. Every failure (time limit, exit status, could not run) becomes
// an absent result, optionally reported as one ERROR line on the bus.
// Holds no state; any thread may call it.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class CommandExecutor {
 public:
  // Captured mode (capture_output true): standard output and error merged,
  // decoded as UTF-8 and trimmed; absent on failure. Success-flag mode
  // (capture_output false): "1" on success, absent on failure.
  // replace_invalid_utf8: output that is not UTF-8 has its bad bytes replaced
  // instead of failing the call, for tools that print names byte for byte.
  static std::optional<std::string> run_with_timeout(const std::vector<std::string>& command,
                                                     double timeout_secs = 10, bool capture_output = true,
                                                     bool log_errors = true,
                                                     bool replace_invalid_utf8 = false);
};

}  // namespace quorvel
