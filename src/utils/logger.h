#pragma once
// The event bus: the one channel through which every thread reports log
// lines, status texts and task progress to the window.
//
// `logger` is the only LogManager. Any thread may call any operation at any
// time; none blocks. The main window drains the three queues on the UI thread.

#include <cstdint>
#include <optional>
#include <string>

#include "utils/safe_queue.h"

namespace quorvel {

struct LogRecord {
  std::string message;
  std::string level;
};

struct StatusRecord {
  std::string type;  // "status" for every record the system posts
  std::string value;
};

// One of four kinds, told apart by `action`: "register", "update", "cancel",
// "finish". Fields that do not belong to the kind stay empty.
struct TaskRecord {
  std::string action;
  std::string task_id;
  // "register"
  std::string title;
  int64_t total_photos = 0;
  int64_t total_videos = 0;
  // "update": an absent figure means it is unchanged.
  std::optional<int64_t> current_photos;
  std::optional<int64_t> current_videos;
  std::string speed;
  std::string current_file;
  std::optional<std::string> status_text;
  // "cancel": "cancelled", "eject" or "error".
  std::string reason;
};

class LogManager {
 public:
  // The one instance (also reachable as `logger`).
  static LogManager& instance();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Queues the record, then echoes "[{level}] {message}" on standard output.
  void log(const std::string& message, const std::string& level = "INFO");
  void info(const std::string& message) { log(message, "INFO"); }
  void success(const std::string& message) { log(message, "SUCCESS"); }
  void warning(const std::string& message) { log(message, "WARNING"); }
  void error(const std::string& message) { log(message, "ERROR"); }
  // Logs "[{layer}] {message}" at DEBUG only while the layer's flag is on.
  void varnick_debug(const std::string& layer, const std::string& message);

  void update_status(const std::string& status_text);

  void register_task(const std::string& task_id, const std::string& title, int64_t total_photos,
                     int64_t total_videos);
  void update_task_progress(const std::string& task_id, std::optional<int64_t> current_photos,
                            std::optional<int64_t> current_videos, const std::string& speed,
                            const std::string& current_file,
                            std::optional<std::string> status_text = std::nullopt);
  void cancel_task(const std::string& task_id, const std::string& reason = "cancelled");
  void finish_task(const std::string& task_id);

  SafeQueue<LogRecord> log_queue;
  SafeQueue<StatusRecord> status_queue;
  SafeQueue<TaskRecord> task_queue;

 private:
  LogManager() = default;
};

extern LogManager& logger;

}  // namespace quorvel
