#include "utils/logger.h"

#include <cstdio>
#include <mutex>

#include "config/config.h"

namespace quorvel {

namespace {
std::mutex console_mutex;  // keeps echoed lines whole when threads log at once
}

LogManager& LogManager::instance() {
  // Never destroyed: threads that are not waited for at exit may still log.
  static LogManager* const the_instance = new LogManager();
  return *the_instance;
}

LogManager& logger = LogManager::instance();

void LogManager::log(const std::string& message, const std::string& level) {
  log_queue.put(LogRecord{message, level});
  // A failed console write is ignored: the record is already queued.
  std::string line = "[" + level + "] " + message + "\n";
  std::lock_guard<std::mutex> lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void LogManager::varnick_debug(const std::string& layer, const std::string& message) {
  if (!config.debug_layer_on(layer)) return;
  log("[" + layer + "] " + message, "DEBUG");
}

void LogManager::update_status(const std::string& status_text) {
  status_queue.put(StatusRecord{"status", status_text});
}

void LogManager::register_task(const std::string& task_id, const std::string& title, int64_t total_photos,
                               int64_t total_videos) {
  TaskRecord r;
  r.action = "register";
  r.task_id = task_id;
  r.title = title;
  r.total_photos = total_photos;
  r.total_videos = total_videos;
  task_queue.put(std::move(r));
}

void LogManager::update_task_progress(const std::string& task_id, std::optional<int64_t> current_photos,
                                      std::optional<int64_t> current_videos, const std::string& speed,
                                      const std::string& current_file,
                                      std::optional<std::string> status_text) {
  TaskRecord r;
  r.action = "update";
  r.task_id = task_id;
  r.current_photos = current_photos;
  r.current_videos = current_videos;
  r.speed = speed;
  r.current_file = current_file;
  r.status_text = std::move(status_text);
  task_queue.put(std::move(r));
}

void LogManager::cancel_task(const std::string& task_id, const std::string& reason) {
  TaskRecord r;
  r.action = "cancel";
  r.task_id = task_id;
  r.reason = reason;
  task_queue.put(std::move(r));
}

void LogManager::finish_task(const std::string& task_id) {
  TaskRecord r;
  r.action = "finish";
  r.task_id = task_id;
  task_queue.put(std::move(r));
}

}  // namespace quorvel
