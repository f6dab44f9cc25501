#pragma once
// A RunEvents that records what a run told, for tests, benchmarks and the
// headless driver: each call as one line in the driver's words (a task line
// "register", "update", "guard", "cancel" or "finish", or a status text as
// the window shows it), and the run's end as a fact.
//
// Any thread may tell; any thread may take.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/run_events.h"

namespace quorvel::testing {

// One task line: the fields of its kind are set, the others empty.
struct TaskRecord {
  std::string action;  // "register", "update", "guard", "cancel", "finish"
  std::string task_id;
  // "register"
  std::string title;
  int64_t total_photos = 0;
  int64_t total_videos = 0;
  // "update": an absent figure is unchanged; "guard": the status text only.
  std::optional<int64_t> current_photos;
  std::optional<int64_t> current_videos;
  std::string speed;
  std::string current_file;
  std::optional<std::string> status_text;
  // "update": of each kind, the bytes whose copies are checked; absent:
  // unchanged.
  std::optional<int64_t> checked_photos;
  std::optional<int64_t> checked_videos;
  // "cancel": "cancelled" (stopped), "eject" (pulled) or "error" (failed).
  std::string reason;
  std::vector<std::string> reasons;  // the failure's reasons
};

// A task line or a status text, in the order they were told.
struct RunLine {
  std::optional<TaskRecord> task;
  std::optional<std::string> status;
  bool run_end = false;  // the status is the run's end
  // "TASK\t{action}\t{task id}\t…" or "STATUS\t{text}".
  std::string text() const;
};

class RecordingEvents : public RunEvents {
 public:
  void row_listed(const std::string& row_id, const std::string& title, RowKind kind, Unit unit,
                  int64_t photos_total, int64_t videos_total) override;
  void row_progress(const std::string& row_id, const Progress& progress) override;
  void row_guard(const std::string& row_id, const GuardReading& reading) override;
  void row_ended(const std::string& row_id, RowEnd end, const std::vector<std::string>& reasons) override;
  void run_phase(RunPhase phase, const std::string& date) override;
  void run_ended(RunEnd end, const std::vector<std::string>& details) override;

  // Takes what was told since the last take.
  std::vector<RunLine> take_lines();
  std::vector<TaskRecord> take_tasks();
  std::vector<std::string> take_statuses();
  // Forgets everything, the ends too.
  void clear();
  // How many runs ended, and the last end with its details.
  int ends() const;
  std::optional<RunEnd> last_end() const;
  std::vector<std::string> last_end_details() const;
  // Waits until `count` runs have ended; false when the time ran out.
  bool wait_for_ends(int count, std::chrono::milliseconds limit);

 private:
  void add(RunLine line);

  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::vector<RunLine> lines_;
  std::vector<std::pair<std::string, Unit>> units_;  // by row id, as listed
  int ends_ = 0;
  std::optional<RunEnd> last_end_;
  std::vector<std::string> last_details_;
};

// The one recorder the tests' runs and copiers tell (as the bus was one).
RecordingEvents& recorded_events();

}  // namespace quorvel::testing
