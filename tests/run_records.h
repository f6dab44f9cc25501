#pragma once
// What a whole backup run logged and told (through the recorder), and what
// it left in a folder, for the tests that drive BackupController end to end.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/backup_controller.h"
#include "core/run_events.h"
#include "core/run_settings.h"
#include "test_support.h"
#include "utils/logger.h"

namespace quorvel::testing {

struct RunRecords {
  std::vector<LogRecord> logs;
  std::vector<TaskRecord> tasks;
  std::vector<std::string> statuses;

  std::string final_status() const { return statuses.empty() ? "" : statuses.back(); }
  // The kinds of task records of one task, in order ("register", "update",
  // "cancel:eject", ...).
  std::vector<std::string> actions(const std::string& task_id) const {
    std::vector<std::string> out;
    for (const auto& t : tasks) {
      if (t.task_id == task_id) out.push_back(t.action == "cancel" ? "cancel:" + t.reason : t.action);
    }
    return out;
  }
  const TaskRecord* registered(const std::string& task_id) const {
    for (const auto& t : tasks) {
      if (t.task_id == task_id && t.action == "register") return &t;
    }
    return nullptr;
  }
  // Adds everything logged and told since the last take.
  void take() {
    for (auto& r : take_log_records()) logs.push_back(std::move(r));
    for (RunLine& line : recorded_events().take_lines()) {
      if (line.task) tasks.push_back(std::move(*line.task));
      if (line.status) statuses.push_back(std::move(*line.status));
    }
  }
};

// The configuration as it is now, as a run takes it.
inline RunSettings settings_now(const std::filesystem::path& work = {}) {
  return RunSettings::from_config(work.string(), "", false);
}

// Starts a run with the configuration as it is now.
inline bool start_run(BackupController& controller, const std::filesystem::path& work,
                      const std::optional<std::string>& nas = std::nullopt, bool dng = false) {
  return controller.start_backup(RunSettings::from_config(work.string(), nas.value_or(""), dng), recorded_events());
}

inline RunRecords take_records() {
  RunRecords r;
  r.take();
  return r;
}

// Takes records off the bus into `seen` until `done` holds (true) or the
// time is up (false).
template <class Pred>
bool watch_until(RunRecords& seen, Pred done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    seen.take();
    if (done(seen)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The checksum manifests written into folder.
inline std::vector<std::filesystem::path> manifests_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::is_directory(folder / "checksums")) return found;
  for (const auto& e : std::filesystem::directory_iterator(folder / "checksums")) found.push_back(e.path());
  return found;
}

inline size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The backed-up files below root with their contents, without the manifests
// (their names and digests differ by design), the run's report and ext4's
// lost+found.
inline std::map<std::string, std::string> output_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && (name == "checksums" || name == "reports" || name == "lost+found")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = read_file(it->path());
  }
  return files;
}

}  // namespace quorvel::testing
