#pragma once
// Helpers shared by the tests: temporary folders, files, captured console.

#include <filesystem>
#include <string>
#include <vector>

#include "utils/logger.h"

namespace quorvel::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Takes every record off the bus's three queues (tests start from an empty bus).
void drain_bus();
std::vector<LogRecord> take_log_records();
std::vector<TaskRecord> take_task_records();
// True when one of `records` has `level` and a message containing `part`.
bool logged(const std::vector<LogRecord>& records, const std::string& level, const std::string& part);

// True when the test must run although it could skip (CI sets CI=true).
bool must_run_everything();

}  // namespace quorvel::testing
