/*
 * Appends one checksum line per copy to a file opened on first need, then replaces it with a
 * sorted version at the end. add() queues an entry, and write_pending() turns the entries past
 * written_ into text, opening the file if there is some. The first failure sets failed_, which
 * stops further writing and empties path(); once finish() has run, later calls to it, add() and
 * flush() do nothing. One mutex covers the public methods, so the private ones expect it held.
 */
#include "core/manifest_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "utils/logger.h"
#include "utils/numbered_name.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNumberedNames = 1000;

void write_all_of(int fd, const std::string& text) {
  size_t done = 0;
  // write() may take only part of the text, so the loop resumes at `done`. A zero return is
  // reported as ENOSPC, since errno is not set then and retrying could loop forever.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : ENOSPC, std::generic_category(), "write");
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ManifestWriter::ManifestWriter(std::string working_folder, std::string stamp, std::string card_name,
                               std::string algo)
    : working_folder_(std::move(working_folder)),
      stamp_(std::move(stamp)),
      card_name_(std::move(card_name)),
      algo_(std::move(algo)) {}

ManifestWriter::~ManifestWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without finish() the lines stay in the order added, under the paths the copies had then.
  if (!finished_) write_pending();
  if (fd_ >= 0) ::close(fd_);
}

void ManifestWriter::add(const ManifestEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  all_.push_back(entry);
  // Written at once (one small write; the disk is made sure of at flush):
  // a killed program's kernel still writes out what it wrote, so every
  // copy placed before the kill is listed, whichever card the next run sees.
  write_pending();
}

void ManifestWriter::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  // No descriptor means nothing has been listed yet, so there is nothing to sync.
  if (finished_ || !write_pending() || fd_ < 0) return;
  if (::fsync(fd_) != 0) fail(std::error_code(errno, std::generic_category()).message());
}

bool ManifestWriter::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void ManifestWriter::fail(const std::string& why) {
  if (!failed_) logger.error("無法寫入校驗清單 (" + card_name_ + "): " + drop_invalid_utf8(why));
  failed_ = true;
}

// The first free name, taken with O_EXCL so that no other manifest is ever
// written into.
bool ManifestWriter::open_file() {
  const fs::path folder = fs::path(working_folder_) / "checksums";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    fail(folder.string() + ": " + ec.message());
    return false;
  }
  const std::string base = manifest_base(stamp_, card_name_, algo_);
  bool failed = false;
  auto take = [&](const std::string& name) {
    const fs::path wanted = folder / name;
    fd_ = ::open(wanted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    // A name already taken returns false, so the search goes on to the next.
    if (fd_ >= 0 || errno == EEXIST) return fd_ >= 0;
    fail(wanted.string() + ": " + std::error_code(errno, std::generic_category()).message());
    // Returning true ends the search at a real error; `failed` tells this apart from a name that
    // was taken.
    return failed = true;
  };
  const auto name = first_numbered_name(base + "." + algo_, Numbering{.first = 2, .most = kMaxNumberedNames}, take);
  if (failed) return false;
  if (name) {
    path_ = (folder / *name).string();
    return true;
  }
  fail("no free manifest name for " + base);
  return false;
}

std::string ManifestWriter::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_ ? "" : path_;
}

bool ManifestWriter::write_pending() {
  if (failed_) return false;
  std::string text;
  for (size_t i = written_; i < all_.size(); ++i) {
    if (auto name = manifest_name(working_folder_, all_[i].path)) {
      text += manifest_line(all_[i].digest, *name);
    } else {
      ++outside_;
    }
  }
  // Moved on before the write: entries outside the folder must not be counted again, and after a
  // failed write failed_ bars another try.
  written_ = all_.size();
  if (text.empty()) return true;
  if (fd_ < 0 && !open_file()) return false;
  try {
    write_all_of(fd_, text);
  } catch (const std::system_error& e) {
    fail(path_ + ": " + e.code().message());
    return false;
  }
  return true;
}

void ManifestWriter::finish(const Moves& moves) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  write_pending();
  if (fd_ < 0) return;  // nothing listed
  ::close(fd_);
  // Keeps the destructor from closing the same number again, which may by then belong to another
  // file.
  fd_ = -1;
  if (failed_) return;
  std::vector<ManifestEntry> entries = all_;
  follow_moves(entries, moves);
  std::vector<std::pair<std::string, std::string>> lines;
  for (const ManifestEntry& entry : entries) {
    // Names are worked out anew, because a move changes the path; outside_ was already counted in
    // write_pending().
    if (auto name = manifest_name(working_folder_, entry.path)) lines.emplace_back(*name, entry.digest);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& [name, digest] : lines) text += manifest_line(digest, name);
  try {
    replace_manifest(path_, text);
  } catch (const std::system_error& e) {
    fail(e.what());
    return;
  }
  if (outside_ > 0) {
    logger.warning("校驗清單略過工作資料夾以外的檔案: " + std::to_string(outside_) + " 個");
  }
  logger.info("已寫入校驗清單: " + drop_invalid_utf8(path_));
}

}  // namespace quorvel
