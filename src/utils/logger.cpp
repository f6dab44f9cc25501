#include "utils/logger.h"

#include <cstdio>
#include <mutex>

#include "config/config.h"

namespace quorvel {

namespace {
std::mutex console_mutex;  // keeps echoed lines whole when threads log at once

// A record is one line: a line break inside it (a file named "x\ny.JPG")
// is shown as \n, so it cannot pass for the start of another record.
std::string one_line(const std::string& message) {
  if (message.find_first_of("\r\n") == std::string::npos) return message;
  std::string line;
  for (const char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}
}  // namespace

LogManager& LogManager::instance() {
  // Never destroyed: threads that are not waited for at exit may still log.
  static LogManager* const the_instance = new LogManager();
  return *the_instance;
}

LogManager& logger = LogManager::instance();

void LogManager::log(const std::string& message, const std::string& level) {
  LogRecord record{one_line(message), level};
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) listener(record);
  }
  const std::string line = "[" + level + "] " + record.message + "\n";
  log_queue.put(std::move(record));
  // A failed console write is ignored: the record is already queued.
  std::lock_guard<std::mutex> lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int LogManager::add_listener(std::function<void(const LogRecord&)> listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_[++next_listener_id_] = std::move(listener);
  return next_listener_id_;
}

void LogManager::remove_listener(int id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.erase(id);
}

void LogManager::varnick_debug(const std::string& layer, const std::string& message) {
  if (!config.debug_layer_on(layer)) return;
  log("[" + layer + "] " + message, "DEBUG");
}

}  // namespace quorvel
