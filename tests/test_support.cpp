/*
 * Gives tests their fixtures: scratch folders, file contents, a small mount, changed environment
 * variables and emptied log queues. The classes make their change in the constructor and undo it
 * in the destructor, so a test that returns early is still cleaned up. write_bytes and flip_a_bit
 * both write through write_file. drain_bus, take_log_records and take_task_records consume shared
 * state, so what one call takes the next no longer sees.
 */
#include "test_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "utils/process_run.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("quorvel-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false when the name already exists, which leads to another random
    // name; other errors throw at once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it =
           fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second check a link could change the permissions
    // of a folder outside this one. The change comes before the increment, which is when the
    // iterator enters the folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_bytes(const fs::path& path, size_t size, char seed) {
  std::string data(size, '\0');
  // Byte 0 with seed 0 is 0 and byte 1 is 31; byte 4096 is 1, since 4096 * 31 wraps to 0 and i /
  // 4096 adds 1. Neighbouring 4096-byte blocks therefore differ.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 31 + i / 4096);
  write_file(path, data);
}

void flip_a_bit(const fs::path& path, size_t at) {
  std::string bytes = read_file(path);
  // at() throws for a position past the end, before the file is touched.
  bytes.at(at) ^= 0x01;
  const auto time = fs::last_write_time(path);
  write_file(path, bytes);
  fs::last_write_time(path, time);
}

std::vector<std::string> hidden_entries(const fs::path& folder) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string()[0] == '.') paths.push_back(it->path().string());
  }
  return paths;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void drain_bus() {
  while (logger.log_queue.get_nowait()) {
  }
  recorded_events().clear();
}

std::vector<LogRecord> take_log_records() {
  std::vector<LogRecord> out;
  while (auto r = logger.log_queue.get_nowait()) out.push_back(*r);
  return out;
}

std::vector<TaskRecord> take_task_records() { return recorded_events().take_tasks(); }

bool logged(const std::vector<LogRecord>& records, const std::string& level, const std::string& part) {
  for (const auto& r : records) {
    if (r.level == level && r.message.find(part) != std::string::npos) return true;
  }
  return false;
}

SmallTmpfs::SmallTmpfs(const fs::path& folder, const std::string& size) : folder_(folder) {
  fs::create_directories(folder_);
  std::string options = "size=" + size;
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw std::runtime_error("cannot mount a tmpfs on " + folder_.string() + ": " + std::strerror(errno));
  }
}

// A detaching unmount works even while files in the mount are still open, where a plain one would
// fail as busy.
SmallTmpfs::~SmallTmpfs() { ::umount2(folder_.c_str(), MNT_DETACH); }

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied now, because setenv may invalidate the pointer. A variable set to an empty text stays
  // distinct from an unset one.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

bool build_german_locale(const std::filesystem::path& folder) {
  const ProcessResult r = run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()},
                                      std::chrono::seconds(60));
  return r.outcome == ProcessResult::Outcome::kExited && r.exit_status == 0;
}

bool must_run_everything() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace quorvel::testing
