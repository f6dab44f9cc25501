#include "core/folder_claim.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "utils/file_lock.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const std::string kLockPrefix = ".quorvel-run-";
const std::string kLockSuffix = ".lock";
constexpr size_t kOwnerLength = 16;
constexpr off_t kLongestList = 1 << 20;

struct Held {
  FileLock lock;
  std::string lock_path;
  int claims = 0;
  std::set<std::string> noted;  // target roots already written down
};

std::mutex held_mutex;                    // guards held
std::map<std::string, Held> held;         // by the claimed folder's canonical path

std::string key_of(const std::string& folder) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(folder), ec);
  if (ec) key = fs::absolute(folder).lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string lock_path_in(const fs::path& folder, const std::string& owner) {
  return (folder / (kLockPrefix + owner + kLockSuffix)).string();
}

bool is_owner_name(const std::string& text) {
  if (text.size() != kOwnerLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// `below` as a relative path under `root`, or absent when it is not there.
std::optional<std::string> relative_under(const std::string& below, const std::string& root) {
  const fs::path relative = fs::path(below).lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.string();
}

void append_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  // One write, so a kill leaves whole lines only.
  while (::write(fd, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> listed_targets(int fd) {
  std::string text;
  char buffer[4096];
  off_t at = 0;
  while (at < kLongestList) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));  // a last line without its end was cut by a kill
  }
  return lines;
}

// A line of a lock file names a folder below the claimed one, never more.
bool safe_relative(const std::string& line) {
  if (line.empty()) return false;
  const fs::path path(line);
  if (path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

void remove_staging_of(const fs::path& dir, const std::string& owner) {
  const std::string prefix = kStagingPrefix + owner + "-";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);  // a link is removed, not followed
  }
}

}  // namespace

const std::string& own_owner_name() {
  static const std::string name = [] {
    std::random_device random;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string text;
    for (size_t i = 0; i < kOwnerLength; ++i) text += "0123456789abcdef"[digit(random)];
    return text;
  }();
  return name;
}

FolderClaim::FolderClaim(const std::string& folder) : key_(key_of(folder)) {
  std::lock_guard<std::mutex> guard(held_mutex);
  auto it = held.find(key_);
  if (it == held.end()) {
    const std::string path = lock_path_in(key_, own_owner_name());
    int error = 0;
    std::optional<FileLock> lock = FileLock::create_held(path, &error);
    if (!lock) throw std::system_error(error, std::generic_category(), "cannot make the lock file " + path);
    it = held.emplace(key_, Held{std::move(*lock), path, 0, {}}).first;
  }
  ++it->second.claims;
}

FolderClaim::~FolderClaim() {
  std::lock_guard<std::mutex> guard(held_mutex);
  auto it = held.find(key_);
  if (it == held.end() || --it->second.claims > 0) return;
  // Removed while still held: nobody can take it for a dead run's meanwhile.
  if (it->second.lock.still_named(it->second.lock_path)) ::unlink(it->second.lock_path.c_str());
  held.erase(it);
}

void note_staging_target(const std::string& target_root) {
  const std::string target = key_of(target_root);
  std::lock_guard<std::mutex> guard(held_mutex);
  for (auto& [folder, claim] : held) {
    auto relative = relative_under(target, folder);
    if (!relative || !claim.noted.insert(*relative).second) continue;
    append_line(claim.lock.fd(), *relative);
  }
}

void remove_dead_runs_leftovers(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kLockPrefix, 0) != 0) continue;
    const std::string owner = name.substr(kLockPrefix.size(), kOwnerLength);
    if (owner == own_owner_name()) continue;  // our own: its staging is ours to mind
    int error = 0;
    std::optional<FileLock> lock = FileLock::try_take(it->path().string(), FileLock::Mode::kOpenExisting, &error);
    if (!lock || !lock->still_named(it->path().string())) continue;  // its run is alive (or it is gone)
    if (is_owner_name(owner) && name == kLockPrefix + owner + kLockSuffix) {
      for (const std::string& line : listed_targets(lock->fd())) {
        if (safe_relative(line)) remove_staging_of(fs::path(folder) / line, owner);
      }
    }
    ::unlink(it->path().c_str());  // a lock file, or one that died before it was renamed into place
  }
}

bool owner_alive(const std::string& owner, const std::string& target_root) {
  if (!is_owner_name(owner)) return false;
  for (fs::path dir = key_of(target_root);; dir = dir.parent_path()) {
    const std::string path = lock_path_in(dir, owner);
    int error = 0;
    if (std::optional<FileLock> lock = FileLock::try_take(path, FileLock::Mode::kOpenExisting, &error)) {
      return false;  // its lock is free: the owner is gone
    }
    if (error != ENOENT) return true;  // held (or unreadable, which is no proof of death)
    if (!dir.has_relative_path()) return false;
  }
}

std::string owner_of_staging(const std::string& name) {
  if (name.rfind(kStagingPrefix, 0) != 0) return "";
  const std::string owner = name.substr(kStagingPrefix.size(), kOwnerLength);
  const size_t after = kStagingPrefix.size() + kOwnerLength;
  return is_owner_name(owner) && name.size() > after && name[after] == '-' ? owner : "";
}

}  // namespace quorvel
