#include "core/copier.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "config/config.h"
#include "core/copy_verifier.h"
#include "core/process_tree.h"
#include "core/rsync_output.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeptErrorLines = 10;

// The list file rsync reads the paths from: private (mode 0600 from mkstemp)
// and removed in every case.
class ListFile {
 public:
  ListFile() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-files-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create the list file");
    fd_ = fd;
    path_ = pattern;
  }
  ~ListFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  void write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot write the list file");
      done += static_cast<size_t>(n);
    }
    ::close(fd_);
    fd_ = -1;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// rsync parses a leading "-" as an option and "name:" as a remote host; an
// absolute path is neither.
std::string as_root_argument(const std::string& root) {
  std::string path = fs::absolute(fs::path(root)).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? path : path + "/";
}

std::optional<int64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// Everything one call of copy_files_from_list keeps while rsync runs.
struct Transfer {
  Transfer(Copier& owner, std::string source, std::string target, std::string task, bool photo)
      : copier(owner),
        source_root(std::move(source)),
        target_root(std::move(target)),
        task_id(std::move(task)),
        is_photo(photo) {}

  Copier& copier;
  std::string source_root;
  std::string target_root;
  std::string task_id;
  bool is_photo = true;
  pid_t pid = 0;

  std::map<std::string, int64_t> size_by_base;
  std::set<std::string> listed;  // relative paths as written to the list file

  std::atomic<int64_t> completed_bytes{0};
  std::atomic<int64_t> reported_bytes{0};
  int64_t current_file_bytes = 0;
  std::optional<std::string> current_name;  // the file's bytes, relative to the roots
  std::string current_display;              // as rsync printed it
  bool current_completed = false;
  // Listed files already in the target before rsync started. Looked at
  // before the run: by the time a name line is read, a lagging reader may
  // already find rsync's half file under that name.
  std::set<std::string> existed_before;

  std::deque<std::string> error_lines;
  std::mutex results_mutex;  // guards mismatched (the verifying thread adds to it)
  std::vector<std::string> mismatched;

  std::mutex update_mutex;  // the reading and the verifying thread both post updates

  std::string status_text() const { return is_photo ? "複製照片中" : "複製影片中"; }

  // The name a piece gives when it is a listed file's own line: rsync prints
  // the name as it is, so outer blanks belong to it, and names such as DCIM/s
  // or xfr#1.JPG look like speeds or completions to the generic tests.
  std::optional<std::string> listed_name(const std::string& piece) const {
    for (const std::string& printed : {piece, trim_copy(piece)}) {
      std::string name = unescape_rsync_name(printed);
      if (listed.count(name)) return name;
    }
    return std::nullopt;
  }

  void send_update(int64_t bytes, const std::string& speed, const std::string& file,
                   const std::string& status) {
    // Computed and posted under one lock, so the row never moves backwards.
    std::lock_guard<std::mutex> guard(update_mutex);
    int64_t shown = std::max(bytes, reported_bytes.load());
    reported_bytes = shown;
    logger.update_task_progress(task_id, is_photo ? std::optional<int64_t>(shown) : std::nullopt,
                                is_photo ? std::nullopt : std::optional<int64_t>(shown), speed, file, status);
  }
};

}  // namespace

std::vector<std::string> CopyResult::failed_files() const {
  std::vector<std::string> failed;
  std::set<std::string> seen;
  for (const auto* list : {&mismatched_files, &missing_files}) {
    for (const std::string& name : *list) {
      if (seen.insert(name).second) failed.push_back(name);
    }
  }
  return failed;
}

Copier::Copier(std::string task_name) : task_name_(std::move(task_name)) {}

std::string Copier::current_speed() const {
  std::lock_guard<std::mutex> guard(speed_mutex_);
  return current_speed_;
}

void Copier::set_speed(const std::string& speed) {
  std::lock_guard<std::mutex> guard(speed_mutex_);
  current_speed_ = speed;
}

void Copier::set_before_verify_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  before_verify_ = std::move(hook);
}

int64_t Copier::_parse_bytes_str(const std::string& text) { return parse_rsync_bytes(text); }

CopyResult Copier::copy_files_from_list(const std::string& source_root, const std::string& target_root,
                                        const std::vector<std::string>& file_list, const std::string& task_id,
                                        const std::string& file_type) {
  CopyResult result;
  if (file_list.empty()) return result;

  Transfer t{*this, source_root, target_root, task_id, file_type != "video"};
  std::string list_text;
  std::vector<std::string> refused;
  for (const std::string& file : file_list) {
    fs::path relative = fs::path(file).lexically_relative(source_root);
    std::string entry = relative.empty() || *relative.begin() == ".." ? file : relative.string();
    // rsync reads the list line by line and takes CR as a line end too: such
    // a name would reach rsync as two other names.
    if (entry.find_first_of("\r\n") != std::string::npos) {
      refused.push_back(file);
      continue;
    }
    if (auto size = file_size(file)) t.size_by_base[fs::path(file).filename().string()] = *size;
    t.listed.insert(entry);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(fs::path(target_root) / entry, ec))) t.existed_before.insert(entry);
    list_text += entry + "\n";
  }
  for (const std::string& file : refused) {
    logger.error("無法複製名稱含換行字元的檔案: " + drop_invalid_utf8(file));
    result.mismatched_files.push_back(file);
  }

  std::optional<ListFile> list_file;
  try {
    list_file.emplace();
    list_file->write_all(list_text);
  } catch (const std::exception& e) {
    result.status = CopyResult::Status::kFailed;
    result.error = e.what();
    return result;
  }

  std::vector<std::string> argv{"rsync", "--files-from", list_file->path(), as_root_argument(source_root),
                                as_root_argument(target_root)};
  for (const std::string& option : config.RSYNC_OPTIONS.get()) argv.push_back(option);

  std::string start_error;
  std::unique_ptr<ChildProcess> rsync = ChildProcess::start(argv, SpawnOptions{true, true}, &start_error);
  if (!rsync) {
    result.status = CopyResult::Status::kFailed;
    result.error = start_error;
    return result;
  }
  t.pid = rsync->pid();
  _register_process(t.pid, rsync.get());

  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    hook = before_verify_;
  }
  CopyVerifier verifier(
      [&t](const VerifyJob& job, const VerifyOutcome& outcome) {
        const std::string base = fs::path(job.target_path).filename().string();
        std::string status = t.status_text();
        if (!outcome.error.empty()) {
          logger.error("Rsync Error: " + outcome.error);
        }
        if (outcome.match) {
          logger.varnick_debug(
              "CORE", "校驗成功: " + drop_invalid_utf8(base) + " (" + config.CHECKSUM_ALGO.get() + ")");
        } else {
          if (outcome.error.empty()) {
            logger.error("校驗失敗！檔案可能損壞: " + drop_invalid_utf8(base) +
                         " (Source: " + outcome.source_hash.value_or("無") +
                         ", Target: " + outcome.target_hash.value_or("無") + ")");
          }
          status = "校驗失敗 (請檢查內容)";
          std::lock_guard<std::mutex> guard(t.results_mutex);
          t.mismatched.push_back(job.relative_name);
        }
        t.send_update(t.reported_bytes.load(), t.copier.current_speed(), job.display_name, status);
      },
      hook);

  auto handle_piece = [&](const std::string& piece) {
    if (auto message = find_rsync_message(piece)) {
      t.error_lines.push_back(*message);
      if (t.error_lines.size() > kKeptErrorLines) t.error_lines.pop_front();
    }
    RsyncLine line = classify_rsync_line(piece, t.current_name.has_value());
    const std::optional<std::string> name_line = t.listed_name(piece);
    if (name_line) line.kind = RsyncLineKind::kFileName;
    switch (line.kind) {
      case RsyncLineKind::kCompletion: {
        const std::string name = *t.current_name;
        auto size = t.size_by_base.find(fs::path(name).filename().string());
        t.completed_bytes += size == t.size_by_base.end() ? 0 : size->second;
        t.current_file_bytes = 0;
        t.current_completed = true;
        _clear_active_target(t.pid);
        if (auto speed = find_rsync_speed(piece)) set_speed(*speed);
        const std::string speed = current_speed();
        if (config.ENABLE_CHECKSUM.get()) {
          t.send_update(t.completed_bytes, speed, t.current_display, "正在驗證中...");
          verifier.submit(VerifyJob{name, t.current_display, (fs::path(source_root) / name).string(),
                                    (fs::path(target_root) / name).string()});
        } else {
          t.send_update(t.completed_bytes, speed, t.current_display, t.status_text());
        }
        break;
      }
      case RsyncLineKind::kProgress: {
        t.current_file_bytes = line.bytes;
        if (auto speed = find_rsync_speed(piece)) set_speed(*speed);
        t.send_update(t.completed_bytes + t.current_file_bytes, current_speed(),
                      t.current_name ? t.current_display : "Copying...", t.status_text());
        break;
      }
      case RsyncLineKind::kFileName: {
        // Only a listed path is a file rsync is writing; rsync's headers and
        // messages ("rsync: write failed ...") pass the same test and must
        // not become the file a stop deletes.
        if (!name_line) break;
        const std::string& name = *name_line;
        t.current_name = name;
        t.current_display = trim_copy(piece);
        t.current_file_bytes = 0;
        t.current_completed = false;
        const std::string target = (fs::path(target_root) / name).string();
        _set_active_target(t.pid, target);
        break;
      }
      case RsyncLineKind::kIgnored:
        break;
    }
  };

  RsyncOutputSplitter splitter;
  std::vector<std::string> pieces;
  char buffer[4096];
  try {
    for (;;) {
      ssize_t n = rsync->read_some(buffer, sizeof(buffer));
      if (n < 0) throw std::runtime_error("cannot read rsync's output");
      pieces.clear();
      if (n == 0) {
        splitter.finish(pieces);
      } else {
        splitter.feed(std::string_view(buffer, static_cast<size_t>(n)), pieces);
      }
      for (const std::string& piece : pieces) handle_piece(piece);
      if (n == 0) break;
    }
  } catch (const std::exception& e) {
    logger.error(std::string("Rsync Error: ") + e.what());
    result.error = e.what();
    // Nobody reads its output any more: end it rather than leave it blocked.
    rsync->send_signal(SIGSTOP);
    kill_descendants(t.pid);
    rsync->send_signal(SIGKILL);
  }

  // Output ended: rsync is exiting. Give it 10 s, then kill it and give it 5.
  auto wait_until = [&](std::chrono::seconds limit) -> std::optional<int> {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto status = rsync->poll()) return status;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  std::optional<int> exit_status = wait_until(std::chrono::seconds(10));
  if (!exit_status) {
    rsync->send_signal(SIGSTOP);
    kill_descendants(t.pid);
    rsync->send_signal(SIGKILL);
    exit_status = wait_until(std::chrono::seconds(5));
    if (!exit_status) {
      logger.error("Rsync Error: rsync did not end after being killed");
      result.error = "rsync did not end after being killed";
    }
  }
  // Leave the registry as soon as rsync is reaped: its id may be handed to
  // another process while the last files are verified.
  const bool stopped = _was_stopped(t.pid);
  _unregister_process(t.pid);
  verifier.writer_ended();
  if (stopped) result.unverified_files = verifier.cancel();
  verifier.finish();

  result.exit_status = exit_status;
  result.completed_bytes = t.completed_bytes;
  result.error_lines.assign(t.error_lines.begin(), t.error_lines.end());
  {
    std::lock_guard<std::mutex> guard(t.results_mutex);
    result.mismatched_files.insert(result.mismatched_files.end(), t.mismatched.begin(), t.mismatched.end());
  }

  if (stopped) {
    result.status = CopyResult::Status::kStopped;
    return result;
  }
  const bool rsync_failed = !exit_status || *exit_status != 0 || !result.error.empty();
  if (rsync_failed) {
    // With -P rsync renames the half-written file into place when it fails,
    // where it looks like a copy. A file that did not exist before and has
    // not the source's size is that half; a copy from an earlier backup is
    // never touched. The receiver lags behind the names rsync prints, so the
    // half can be a file already reported complete that then failed
    // verification. Such a copy is kept when the card can no longer say its
    // size: it may be the only one left.
    std::map<std::string, bool> suspects;  // name -> known to be unfinished
    for (const std::string& name : result.mismatched_files) suspects.emplace(name, false);
    if (t.current_name && !t.current_completed) suspects[*t.current_name] = true;
    for (const auto& [name, unfinished] : suspects) {
      if (!t.listed.count(name) || t.existed_before.count(name)) continue;
      const fs::path target = fs::path(target_root) / name;
      auto copy_size = file_size(target.string());
      auto source_size = file_size((fs::path(source_root) / name).string());
      std::error_code ec;
      if (copy_size && (source_size || unfinished) && copy_size != source_size && fs::remove(target, ec)) {
        logger.warning("已刪除不完整檔案: " + drop_invalid_utf8(target.filename().string()));
      }
    }
    logger.error("rsync 傳輸失敗 (" + task_id + ", 結束碼 " +
                 (exit_status ? std::to_string(*exit_status) : std::string("無")) + ")" +
                 (result.error_lines.empty() ? "" : ": " + join_lines(result.error_lines)));
  }
  if (rsync_failed || !result.failed_files().empty()) result.status = CopyResult::Status::kFailed;
  if (!result.mismatched_files.empty()) {
    logger.error("校驗失敗的檔案 (" + task_id + "): " + std::to_string(result.mismatched_files.size()) +
                 " 個");
  }
  return result;
}

}  // namespace quorvel
