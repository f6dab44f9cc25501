// The class-wide process registry of Copier and the forced stop.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

struct ProcessEntry {
  ChildProcess* handle = nullptr;
};

std::mutex _lock;  // guards the three maps below
std::map<pid_t, ProcessEntry> _active_processes;
std::map<pid_t, std::string> _active_targets;  // the file each process writes, in its staging folder
std::set<pid_t> _stopped;
std::map<int, std::function<void()>> _finishing;  // verifications after their rsync ended
int _next_finishing = 0;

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
  _active_processes[pid] = ProcessEntry{handle};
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
  _active_targets[pid] = path;
}

void Copier::_clear_active_target(pid_t pid) {
  std::lock_guard<std::mutex> guard(_lock);
  _active_targets.erase(pid);
}

int Copier::_register_finishing(std::function<void()> cut) {
  std::lock_guard<std::mutex> guard(_lock);
  _finishing[++_next_finishing] = std::move(cut);
  return _next_finishing;
}

void Copier::_unregister_finishing(int id) {
  std::lock_guard<std::mutex> guard(_lock);
  _finishing.erase(id);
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
    // What it was writing is in its staging folder, never a file of an
    // earlier backup; the transfer removes the rest of that folder.
    auto target = _active_targets.find(pid);
    std::error_code ec;
    if (target != _active_targets.end() && fs::exists(fs::symlink_status(target->second, ec))) {
      const std::string& path = target->second;
      std::error_code remove_error;
      if (fs::remove(path, remove_error)) {
        logger.warning("已刪除不完整檔案: " + fs::path(path).filename().string());
      } else {
        logger.error("刪除失敗 " + path + ": " + remove_error.message());
      }
    }
  }
  _active_processes.clear();
  _active_targets.clear();
  // Transfers whose rsync had already ended are still verifying: cut those
  // digests too, or a stop would wait for a multi-gigabyte video.
  for (auto& [id, cut] : _finishing) cut();
}

}  // namespace quorvel
