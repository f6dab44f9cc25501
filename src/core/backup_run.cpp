/*
 * Holds what the threads of one backup run share, with separate mutexes so that noting a failure
 * or reserving space need not wait for a long folder re-sort. The end comes in two steps under one
 * lock: once it is decided, a first stop is refused, and once it is told, every stop is. Between
 * the two, a stop claimed earlier gets a bounded time to report, which keeps its message ahead of
 * the end's. Space is counted per device, and SpaceHold pairs each reservation with its release.
 */
#include "core/backup_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

std::optional<FolderIdentity> FolderIdentity::of(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder yields the identity of the folder it points
  // to.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

bool BackupRun::working_folder_lost() {
  if (working_lost_.load()) return true;
  const auto now = FolderIdentity::of(settings.working_folder);
  // Both identities must exist and match, so a run whose start recorded none counts the folder as
  // lost. The answer sticks: a folder that comes back later is still reported lost.
  if (now && working_identity && *now == *working_identity) return false;
  // Several threads can get here together; exchange gives false to just one of them, which logs
  // and records the failure.
  if (!working_lost_.exchange(true)) {
    logger.error("工作目錄已無法存取: " + drop_invalid_utf8(settings.working_folder));
    add_failure("工作目錄");
  }
  return true;
}

void BackupRun::add_failure(const std::string& what, const std::string& note) {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  auto it = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) { return f.what == what; });
  if (it == failures_.end()) it = failures_.insert(failures_.end(), Failure{what, {}});
  if (!note.empty() && std::find(it->notes.begin(), it->notes.end(), note) == it->notes.end())
    it->notes.push_back(note);
}

void BackupRun::add_card_failure(const std::string& mount_point, const std::string& what, const std::string& why,
                                 const std::string& note) {
  add_failure(what, note);
  report.card_failed(mount_point, why);
}

std::vector<std::string> BackupRun::failures() const {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  std::vector<std::string> texts;
  for (const Failure& failure : failures_) {
    std::string notes;
    for (const std::string& note : failure.notes) notes += (notes.empty() ? "" : "；") + note;
    texts.push_back(notes.empty() ? failure.what : failure.what + " (" + notes + ")");
  }
  return texts;
}

std::vector<std::string> BackupRun::failed_items() const {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  std::vector<std::string> items;
  for (const Failure& failure : failures_) items.push_back(failure.what);
  return items;
}

void BackupRun::card_went(const std::string& mount_point) {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  cards_gone_.insert(mount_point);
}

bool BackupRun::card_went_during_run(const std::string& mount_point) const {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  return cards_gone_.count(mount_point) > 0;
}

std::optional<std::string> BackupRun::reserve_space(const SpaceNeeds& needs) {
  std::lock_guard<std::mutex> lock(space_mutex_);
  // Check and booking share one lock, or two groups could both pass against the same free room.
  // With 60 bytes held on a device, a need of 30 raises the entry to 90, and releasing the same
  // needs returns it to 60.
  if (auto shortfall = check_free_space(needs, reserved_)) return shortfall;
  for (const auto& [dev, need] : needs) reserved_[dev] += need.bytes;
  return std::nullopt;
}

void BackupRun::release_space(const SpaceNeeds& needs) {
  std::lock_guard<std::mutex> lock(space_mutex_);
  for (const auto& [dev, need] : needs) reserved_[dev] -= need.bytes;
}

void BackupRun::stop_reported() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  stop_reported_ = true;
  stop_cv_.notify_all();
}

bool BackupRun::stop_unless_ended(const std::function<void()>& stop) {
  std::lock_guard<std::mutex> lock(end_mutex_);
  if (!take_stop_locked()) return false;
  stop();
  return true;
}

bool BackupRun::claim_stop() {
  std::lock_guard<std::mutex> lock(end_mutex_);
  return take_stop_locked();
}

// Not once the end is told; not after an end decided without a stop.
bool BackupRun::take_stop_locked() {
  // A repeated claim between the end's decision and its telling still succeeds if the first stop
  // came before the decision.
  if (end_told_ || (end_decided_ && !stop_claimed_)) return false;
  stop_claimed_ = true;
  stop_event->store(true);
  return true;
}

void BackupRun::tell_end(const std::function<void()>& tell) {
  bool stop_claimed = false;
  {
    std::lock_guard<std::mutex> lock(end_mutex_);
    end_decided_ = true;
    stop_claimed = stop_claimed_;
  }
  // Waits with end_mutex_ released, so other threads can still claim or be refused meanwhile.
  if (stop_claimed) wait_for_stop_report();
  {
    std::lock_guard<std::mutex> lock(end_mutex_);
    end_told_ = true;
  }
  tell();
}

void BackupRun::wait_for_stop_report() {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  // Bounded: a stop whose killing hangs must not hold the run's end for ever.
  stop_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return stop_reported_; });
}

std::optional<std::string> SpaceHold::reserve(const SpaceNeeds& needs) {
  if (auto shortfall = run_.reserve_space(needs)) return shortfall;
  // Kept only after success: a hold that was refused has empty needs, and its destructor gives
  // back nothing.
  needs_ = needs;
  return std::nullopt;
}

void BackupRun::resort(const std::string& raw_dir, const std::set<std::string>& only) {
  // Collected locally so that moves() is not blocked while files are being moved; moves_mutex_ is
  // taken just for the merge.
  Moves made;
  {
    std::lock_guard<std::mutex> one_at_a_time(resort_mutex_);
    organize_folder_by_exif(raw_dir, settings.working_folder, settings.raw_folder_suffix, settings.raw_extensions,
                            stop_event.get(), &made, &only);
  }
  std::lock_guard<std::mutex> lock(moves_mutex_);
  for (auto& [from, to] : made) moves_[from] = std::move(to);
}

Moves BackupRun::moves() const {
  std::lock_guard<std::mutex> lock(moves_mutex_);
  return moves_;
}

}  // namespace quorvel
