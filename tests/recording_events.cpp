/*
 * Turns what a run tells into task records and status texts, and appends them under one mutex to a
 * single list, so lines from several threads keep one order. The take functions drain that list,
 * whole or one kind at a time. A run's end is also kept as a count, a last end and its details,
 * which taking leaves alone and clear() resets. row_listed has to come before row_progress of the
 * same row, because the unit it stores decides the speed text.
 */
#include "recording_events.h"

#include <algorithm>
#include <chrono>

#include "gui/run_texts.h"

namespace quorvel::testing {

// Needs task or status to be set, since without a status the task is dereferenced unchecked. A
// failure's reasons are not printed.
std::string RunLine::text() const {
  if (status) return "STATUS\t" + *status;
  const TaskRecord& t = *task;
  std::string line = "TASK\t" + t.action + "\t" + t.task_id;
  if (t.action == "register") {
    line += "\t" + t.title + "\t" + std::to_string(t.total_photos) + "\t" + std::to_string(t.total_videos);
  } else if (t.action == "update") {
    // A dash is an absent figure, kept apart from a real 0: photos at 5 and no videos figure give
    // "5", then "-".
    line += "\t" + (t.current_photos ? std::to_string(*t.current_photos) : "-") + "\t" +
            (t.current_videos ? std::to_string(*t.current_videos) : "-") + "\t" + t.speed + "\t" +
            t.current_file + "\t" + t.status_text.value_or("");
    // These two columns appear together or not at all, so an update line has 8 columns or 10.
    if (t.checked_photos || t.checked_videos) {
      line += "\t" + (t.checked_photos ? std::to_string(*t.checked_photos) : "-") + "\t" +
              (t.checked_videos ? std::to_string(*t.checked_videos) : "-");
    }
  } else if (t.action == "cancel") {
    line += "\t" + t.reason;
  } else if (t.action == "guard") {
    line += "\t" + t.status_text.value_or("");
  }
  return line;
}

void RecordingEvents::add(RunLine line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

void RecordingEvents::row_listed(const std::string& row_id, const std::string& title, RowKind, Unit unit,
                                 int64_t photos_total, int64_t videos_total) {
  {
    // The inner scope lets the mutex go before add(), which locks it again; it is not recursive,
    // so holding it here would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    units_.push_back({row_id, unit});
  }
  add({TaskRecord{.action = "register",
                  .task_id = row_id,
                  .title = title,
                  .total_photos = photos_total,
                  .total_videos = videos_total},
       std::nullopt});
}

void RecordingEvents::row_progress(const std::string& row_id, const Progress& progress) {
  Unit unit = Unit::kBytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The search runs to the end on purpose of the result: the last entry for an id wins, so a row
    // listed again uses its newest unit. An id never listed counts as kBytes.
    for (const auto& [id, u] : units_)
      if (id == row_id) unit = u;
  }
  TaskRecord t{.action = "update",
               .task_id = row_id,
               .current_photos = progress.photos_done,
               .current_videos = progress.videos_done,
               .speed = unit == Unit::kFiles ? "Converting..." : speed_text(progress.bytes_per_second),
               .current_file = progress.current_file,
               .checked_photos = progress.photos_checked,
               .checked_videos = progress.videos_checked};
  if (progress.phase) t.status_text = row_phase_text(*progress.phase);
  add({std::move(t), std::nullopt});
}

void RecordingEvents::row_guard(const std::string& row_id, const GuardReading& reading) {
  add({TaskRecord{.action = "guard", .task_id = row_id, .status_text = guard_line(reading)}, std::nullopt});
}

void RecordingEvents::row_ended(const std::string& row_id, RowEnd end, const std::vector<std::string>& reasons) {
  // Whatever is not kDone becomes "cancel", and reason tells the kinds of it apart.
  TaskRecord t{.action = end == RowEnd::kDone ? "finish" : "cancel", .task_id = row_id, .reasons = reasons};
  if (end == RowEnd::kStopped) t.reason = "cancelled";
  if (end == RowEnd::kPulled) t.reason = "eject";
  if (end == RowEnd::kFailed) t.reason = "error";
  if (end == RowEnd::kFilesLeft) t.reason = "files left";
  add({std::move(t), std::nullopt});
}

void RecordingEvents::run_phase(RunPhase phase, const std::string& date) {
  add({std::nullopt, run_phase_text(phase, date)});
}

void RecordingEvents::run_ended(RunEnd end, const std::vector<std::string>& details) {
  // The line goes in before the count rises, so whoever wait_for_ends wakes finds the end already
  // among the lines. add() locks for itself and must stay above the lock.
  add({std::nullopt, run_end_text(end), true});
  std::lock_guard<std::mutex> lock(mutex_);
  ++ends_;
  last_end_ = end;
  last_details_ = details;
  ended_cv_.notify_all();
}

std::vector<RunLine> RecordingEvents::take_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RunLine> out;
  out.swap(lines_);
  return out;
}

std::vector<TaskRecord> RecordingEvents::take_tasks() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TaskRecord> out;
  std::vector<RunLine> kept;
  for (RunLine& line : lines_) {
    if (line.task)
      out.push_back(std::move(*line.task));
    else
      kept.push_back(std::move(line));
  }
  // What was not taken goes back in its old order for a later take.
  lines_.swap(kept);
  return out;
}

std::vector<std::string> RecordingEvents::take_statuses() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  std::vector<RunLine> kept;
  for (RunLine& line : lines_) {
    if (line.status)
      out.push_back(std::move(*line.status));
    else
      kept.push_back(std::move(line));
  }
  lines_.swap(kept);
  return out;
}

void RecordingEvents::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  units_.clear();
  ends_ = 0;
  last_end_.reset();
  last_details_.clear();
}

int RecordingEvents::ends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ends_;
}

std::optional<RunEvents::RunEnd> RecordingEvents::last_end() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_end_;
}

std::vector<std::string> RecordingEvents::last_end_details() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_details_;
}

bool RecordingEvents::wait_for_ends(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count runs from the last clear(), and an end told before the call counts too, so the wait
  // may return at once.
  return ended_cv_.wait_for(lock, limit, [&] { return ends_ >= count; });
}

RecordingEvents& recorded_events() {
  static RecordingEvents* const recorder = new RecordingEvents();  // threads not waited for may still tell
  return *recorder;
}

}  // namespace quorvel::testing
