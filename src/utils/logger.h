#pragma once
// The log bus: the one channel through which every thread writes log lines
// for people, to the window's log panel and the console. What a backup run
// does (its rows, progress, phase and end) is told as facts through the
// run's RunEvents instead.
//
// `logger` is the only LogManager. Any thread may call any operation at any
// time; none blocks. The main window drains the queue on the UI thread.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "utils/safe_queue.h"

namespace quorvel {

struct LogRecord {
  std::string message;
  std::string level;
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

  // Hands every line logged from now on to `listener`, on the logging
  // thread, until remove_listener with the id it gave; a listener must not
  // log. Removal waits for a call in progress, so the listener may go once
  // it has returned.
  int add_listener(std::function<void(const LogRecord&)> listener);
  void remove_listener(int id);

  SafeQueue<LogRecord> log_queue;

 private:
  LogManager() = default;

  std::mutex listeners_mutex_;  // guards the two below, and is held while a listener is called
  std::map<int, std::function<void(const LogRecord&)>> listeners_;
  int next_listener_id_ = 0;
};

extern LogManager& logger;

}  // namespace quorvel
