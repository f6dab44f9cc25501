// The class-wide process registry of Copier and the forced stop.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/copier.h"
#include "core/process_tree.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

struct ActiveTarget {
  std::string path;
  bool existed_before = false;  // a copy from an earlier backup: a stop keeps it
};

// A file whose rsync temporary (".name.XXXXXX" beside it) may be left behind
// by a kill; only temporaries modified after `since` belong to this transfer.
struct TempWatch {
  std::string path;
  std::chrono::system_clock::time_point since;
};

struct ProcessEntry {
  ChildProcess* handle = nullptr;
  std::deque<TempWatch> recent;  // the last few files named, oldest first
};

constexpr size_t kRecentFiles = 8;

std::mutex _lock;  // guards the three maps below
std::map<pid_t, ProcessEntry> _active_processes;
std::map<pid_t, ActiveTarget> _active_targets;
std::set<pid_t> _stopped;

bool is_rsync_temp_of(const std::string& name, const std::string& base) {
  // rsync names it "." + base + "." + six characters from mkstemp.
  if (name.size() != base.size() + 8 || name[0] != '.' || name.compare(1, base.size(), base) != 0 ||
      name[base.size() + 1] != '.') {
    return false;
  }
  for (size_t i = base.size() + 2; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

void remove_temporaries(const TempWatch& watch) {
  const fs::path target(watch.path);
  const std::string base = target.filename().string();
  std::error_code ec;
  // A little slack for file systems that keep coarse times.
  const auto since = fs::file_time_type::clock::now() -
                     std::chrono::duration_cast<fs::file_time_type::duration>(
                         std::chrono::system_clock::now() - watch.since + std::chrono::seconds(2));
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_rsync_temp_of(name, base)) continue;
    std::error_code stat_error;
    if (!it->is_regular_file(stat_error) || it->last_write_time(stat_error) < since || stat_error) continue;
    std::error_code remove_error;
    if (fs::remove(it->path(), remove_error)) {
      logger.warning("已刪除不完整檔案: " + name);
    } else if (remove_error) {
      logger.error("刪除失敗 " + it->path().string() + ": " + remove_error.message());
    }
  }
}

// The process has ended (a zombie or already reaped by its transfer thread).
// WNOWAIT leaves the reaping to the thread that owns the handle.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

void Copier::_register_process(pid_t pid, ChildProcess* handle) {
  std::lock_guard<std::mutex> guard(_lock);
  _active_processes[pid] = ProcessEntry{handle, {}};
  _stopped.erase(pid);
}

void Copier::_unregister_process(pid_t pid) {
  std::lock_guard<std::mutex> guard(_lock);
  _active_processes.erase(pid);
  _active_targets.erase(pid);
  _stopped.erase(pid);
}

void Copier::_set_active_target(pid_t pid, const std::string& path) {
  std::lock_guard<std::mutex> guard(_lock);
  std::error_code ec;
  _active_targets[pid] = ActiveTarget{path, fs::exists(fs::symlink_status(path, ec))};
  auto entry = _active_processes.find(pid);
  if (entry != _active_processes.end()) {
    entry->second.recent.push_back(TempWatch{path, std::chrono::system_clock::now()});
    if (entry->second.recent.size() > kRecentFiles) entry->second.recent.pop_front();
  }
}

void Copier::_clear_active_target(pid_t pid) {
  std::lock_guard<std::mutex> guard(_lock);
  _active_targets.erase(pid);
}

bool Copier::_was_stopped(pid_t pid) {
  std::lock_guard<std::mutex> guard(_lock);
  return _stopped.count(pid) > 0;
}

void Copier::kill_all() {
  logger.warning("正在強制終止所有複製程序...");
  std::lock_guard<std::mutex> guard(_lock);
  for (auto& [pid, entry] : _active_processes) {
    if (entry.handle) {
      // Freeze rsync first: a stopped process cannot end and be reaped, so
      // its id cannot pass to another process while its children are found.
      entry.handle->send_signal(SIGSTOP);
      if (has_ended(pid)) continue;  // it ended by itself; its transfer is finishing
      _stopped.insert(pid);
      // Then its generator and receiver, then kill them all: a receiver left
      // alive would see the broken pipe and, keeping partial files (-P),
      // rename its half-written file over the target.
      kill_descendants(pid);
      entry.handle->send_signal(SIGKILL);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      bool ended = has_ended(pid);
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ended = has_ended(pid);
      }
      logger.varnick_debug("CORE", ended ? "已終止程序 PID " + std::to_string(pid)
                                         : "PID " + std::to_string(pid) + " 等待超時，已強制終止");
    }
    auto target = _active_targets.find(pid);
    if (target != _active_targets.end()) {
      const std::string& path = target->second.path;
      std::error_code ec;
      if (target->second.existed_before) {
        // rsync replaces a file only once the new copy is complete, so what
        // is there is the earlier backup's complete copy.
        logger.varnick_debug("CORE", "保留先前的完整檔案: " + fs::path(path).filename().string());
      } else if (fs::exists(fs::symlink_status(path, ec))) {
        std::error_code remove_error;
        if (fs::remove(path, remove_error)) {
          logger.warning("已刪除不完整檔案: " + fs::path(path).filename().string());
        } else {
          logger.error("刪除失敗 " + path + ": " + remove_error.message());
        }
      }
    }
    for (const TempWatch& watch : entry.recent) remove_temporaries(watch);
  }
  _active_processes.clear();
  _active_targets.clear();
}

}  // namespace quorvel
