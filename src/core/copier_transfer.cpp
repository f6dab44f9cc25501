#include "core/copier_transfer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>

#include "core/copier.h"
#include "core/rsync_digest.h"
#include "core/rsync_output.h"
#include "core/staging_area.h"
#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeptErrorLines = 10;

// The verifier counts every read; the row hears of the check at most this
// often.
constexpr auto kCheckUpdateEvery = std::chrono::milliseconds(250);

// Smaller copies (photos) are written back and digested in their batch: the
// check of a batch overlaps rsync's next files, so what is left after rsync
// ends is at most one batch, while following a copy reads it once more from
// memory (about 0.3 s of a core per GB) on cores rsync and the card's driver
// need.
constexpr int64_t kFollowFrom = int64_t(64) << 20;

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// The card's digest that disagrees: rsync's, unless the copy matches it and
// the card read again gave another.
std::string mismatched_source(const VerifyOutcome& outcome) {
  if (outcome.reread_hash && outcome.source_hash == outcome.target_hash) return *outcome.reread_hash;
  if (!outcome.reread_hash && outcome.source_hash && outcome.target_hash &&
      *outcome.source_hash == *outcome.target_hash) {
    return "無";  // the second read of the card failed
  }
  return outcome.source_hash.value_or("無");
}

// Whether the card file can no longer be reached: the card was pulled (its
// mount gone, or left behind while every read of it fails) or the file went.
// A check that failed then is no word on the copy.
bool card_file_gone(const std::string& source_path, const std::string& card_root) {
  struct stat file {};
  if (::stat(source_path.c_str(), &file) != 0) return true;
  DIR* dir = ::opendir(card_root.c_str());
  if (!dir) return errno != EACCES;
  errno = 0;
  ::readdir(dir);  // a device that went fails here, not at the open
  const bool failed = errno != 0;
  ::closedir(dir);
  return failed;
}

// rsync prints a digest of zeros for a file whose sum it never computed
// (its read of the card failed): no digest of the card's file.
bool never_computed(const std::string& digest) {
  return digest.find_first_not_of('0') == std::string::npos;
}

}  // namespace

Transfer::Transfer(Copier& copier, const TransferPlan& plan, StagingArea& staging, std::string source_root,
                   std::string target_root, std::string task_id, bool is_photo)
    : copier_(copier),
      plan_(plan),
      staging_(staging),
      source_root_(std::move(source_root)),
      target_root_(std::move(target_root)),
      task_id_(std::move(task_id)),
      is_photo_(is_photo) {
  for (const PlannedFile& file : plan.files) {
    if (file.state == PlannedFile::State::kToCopy) to_copy_[file.relative] = &file;
    if (file.state == PlannedFile::State::kComplete) present_bytes_ += std::max<int64_t>(file.size, 0);
  }
}

// The file a piece names when it is a listed file's own line: rsync prints
// the name as it is, so outer blanks belong to it, and names such as DCIM/s
// or xfr#1.JPG look like speeds or completions to the generic tests.
const PlannedFile* Transfer::listed_name(const std::string& piece) const {
  for (const std::string& printed : {piece, trim_copy(piece)}) {
    auto found = to_copy_.find(unescape_rsync_name(printed));
    if (found != to_copy_.end()) return found->second;
  }
  return nullptr;
}

void Transfer::handle_piece(const std::string& piece) {
  if (awaiting_digest_ && on_digest(piece)) return;
  if (auto message = find_rsync_message(piece)) {
    error_lines_.push_back(*message);
    if (error_lines_.size() > kKeptErrorLines) error_lines_.pop_front();
  }
  if (const PlannedFile* file = listed_name(piece)) {
    on_file_name(*file, piece);
    return;
  }
  // Any other file-name line is rsync's header or a message ("rsync: write
  // failed ..."): it must not become the file a stop deletes.
  const RsyncLine line = classify_rsync_line(piece, current_ != nullptr);
  if (line.kind == RsyncLineKind::kCompletion) on_completion(piece);
  if (line.kind == RsyncLineKind::kProgress) on_progress(piece, line.bytes);
}

// The digest line of the file that just completed: the verifier takes the
// card's digest from it. A line of any other form, or for another name, is
// not one.
bool Transfer::on_digest(const std::string& piece) {
  const std::optional<RsyncDigestLine> line = parse_rsync_digest_line(piece);
  if (!line || unescape_rsync_name(line->printed_name) != awaiting_digest_->relative_name) return false;
  VerifyJob job = std::move(*awaiting_digest_);
  awaiting_digest_.reset();
  if (never_computed(line->digest)) {
    // A read of the card that failed, not an rsync without digests: no
    // word for the run, and the card file is read again for its digest.
    verifier_->submit(std::move(job));
    return true;
  }
  job.card_digest = line->digest;
  if (const std::string algo = copier_.rsync_digests().algo(); algo != copier_.settings().checksum_algo) {
    job.card_digest_algo = algo;
  }
  job.reread_card = copier_.settings().verify_card_reread;
  verifier_->submit(std::move(job));
  return true;
}

void Transfer::output_ended() {
  if (!awaiting_digest_) return;
  VerifyJob job = std::move(*awaiting_digest_);
  awaiting_digest_.reset();
  submit(std::move(job));
}

// A job without rsync's digest: the card file is read again for it.
void Transfer::submit(VerifyJob job) {
  if (job.check && !copier_.rsync_digests().fallback_told->exchange(true)) {
    logger.info("rsync 沒有提供複製時讀到的校驗值，改為重新讀取卡片上的檔案核對");
  }
  verifier_->submit(std::move(job));
}

void Transfer::on_file_name(const PlannedFile& file, const std::string& piece) {
  output_ended();  // no digest line came for the last file
  current_ = &file;
  current_display_ = trim_copy(piece);
  current_file_bytes_ = 0;
  current_completed_ = false;
  active_target_ = staging_.staged(file.relative);
  // Large copies are written back and digested while rsync writes them:
  // the check at their end is left with the read of the medium alone.
  if (file.size >= kFollowFrom && copier_.settings().enable_checksum &&
      copier_.rsync_digests().gives(copier_.settings().checksum_algo)) {
    verifier_->follow(file.relative, active_target_, file.size, copier_.rsync_digests().algo());
  }
}

void Transfer::on_completion(const std::string& piece) {
  if (current_completed_) return;  // one file, one verification
  const PlannedFile& file = *current_;
  current_file_bytes_ = 0;
  current_completed_ = true;
  active_target_.clear();
  if (!completed_files_.insert(&file).second) {
    // Sent again: the check asked for at its first completion covers the
    // copy that lands; a second one would find it placed and fail it.
    logger.varnick_debug("CORE", "rsync 再次傳送: " + drop_invalid_utf8(file.relative));
    return;
  }
  completed_bytes_ += std::max<int64_t>(file.size, 0);
  if (auto speed = find_rsync_speed(piece)) copier_.set_speed(*speed);
  const bool check = copier_.settings().enable_checksum;
  VerifyJob job{file.relative, current_display_, file.source_path, staging_.staged(file.relative),
                check, file.size, file.mtime, file.change_ns};
  if (check && copier_.rsync_digests().gives(copier_.settings().checksum_algo)) {
    awaiting_digest_ = std::move(job);
  } else {
    submit(std::move(job));
  }
  send_update(completed_bytes_, current_display_, copying_phase());
}

void Transfer::on_progress(const std::string& piece, int64_t bytes) {
  // A card file that grew since the plan never takes the row past its total.
  current_file_bytes_ = current_ && current_->size >= 0 ? std::min(bytes, current_->size) : bytes;
  if (auto speed = find_rsync_speed(piece)) copier_.set_speed(*speed);
  send_update(completed_bytes_ + current_file_bytes_, current_ ? current_display_ : "Copying...", copying_phase());
}

void Transfer::on_checked(const VerifyJob& job, const VerifyOutcome& outcome) {
  const PlannedFile& file = *to_copy_.at(job.relative_name);
  const std::string base = drop_invalid_utf8(base_name(job.relative_name));
  RunEvents::RowPhase phase = copying_phase();
  switch (outcome.kind) {
    case VerifyOutcome::Kind::kLanded:
      place(file, phase, std::nullopt);
      return;  // checksums off: the completion line gave the file's one update
    case VerifyOutcome::Kind::kIncomplete:
      return;  // never arrived whole: left in the staging area, reported missing
    case VerifyOutcome::Kind::kStopped:
      record(job.relative_name, FileOutcome::kUnverified);
      return;
    case VerifyOutcome::Kind::kVerified:
      logger.varnick_debug("CORE", "校驗成功: " + base + " (" + outcome.compared_algo + ")");
      place(file, phase, outcome.digest);
      break;
    case VerifyOutcome::Kind::kMismatch:
      if (!outcome.target_hash && copier_.target_lost()) {
        logger.varnick_debug("CORE", "目標已無法存取，未能校驗: " + base);
        record(job.relative_name, FileOutcome::kTargetLost);
        return;
      }
      if (!outcome.target_hash && no_room_for(job)) {
        // Never written whole: not copied, so reported missing, not as a
        // copy that failed its check.
        logger.error("目標磁碟已滿，檔案未能寫入: " + base + " (" + drop_invalid_utf8(target_root_) + ")");
        phase = RunEvents::RowPhase::kDiskFull;
        break;
      }
      if (outcome.error.empty() && !outcome.card_changed && card_file_gone(job.source_path, source_root_)) {
        // The card's row says it was pulled; no digest of this file was
        // compared, so none is told.
        logger.varnick_debug("CORE", "卡片已無法讀取，未能校驗: " + base);
        record(job.relative_name, FileOutcome::kCardLost);
        return;
      }
      if (!outcome.error.empty()) {
        logger.error("Rsync Error: " + outcome.error);
      } else if (outcome.card_changed) {
        logger.error("卡片上的檔案在複製期間被改寫，複本未採用，此檔未備份: " + base);
      } else if (!outcome.source_hash && outcome.target_hash) {
        // Nothing says the copy is bad: the card could not be read to tell.
        logger.error("無法讀取卡片上的檔案，未能校驗: " + base);
      } else {
        // Digests of another algorithm than the run's say which, so that
        // nobody takes them for MD5s to compare with md5sum.
        const std::string named = outcome.compared_algo == copier_.settings().checksum_algo
                                      ? ""
                                      : outcome.compared_algo + ":";
        const auto shown = [&named](const std::string& digest) { return digest == "無" ? digest : named + digest; };
        logger.error("校驗失敗！檔案可能損壞: " + base + " (Source: " + shown(mismatched_source(outcome)) +
                     ", Target: " + shown(outcome.target_hash.value_or("無")) + ")");
      }
      // The bad copy stays in the staging area and goes with it; the card
      // still holds the original for the next run.
      phase = RunEvents::RowPhase::kVerifyFailed;
      record(job.relative_name, outcome.source_hash && outcome.target_hash ? FileOutcome::kDiffers
                                                                          : FileOutcome::kMismatched);
      break;
  }
  int64_t shown;
  {
    std::lock_guard<std::mutex> guard(update_mutex_);
    shown = reported_bytes_;
  }
  send_update(shown, job.display_name, phase);
}

// Whether the copy of `job` is missing or short because its file system has
// no room left for it (a disk with large clusters fills long before its
// bytes say so).
bool Transfer::no_room_for(const VerifyJob& job) const {
  struct stat copy {};
  if (::stat(job.target_path.c_str(), &copy) == 0 && copy.st_size >= job.size) return false;
  struct statvfs vfs {};
  if (::statvfs(staging_.path().c_str(), &vfs) != 0) return false;
  const int64_t free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  return free_bytes < job.size;
}

void Transfer::place(const PlannedFile& file, RunEvents::RowPhase& phase, const std::optional<std::string>& digest) {
  std::string error;
  std::optional<StagingArea::Placed> placed = staging_.place(file.relative, file.target_name, error);
  const fs::path wanted = fs::path(target_root_) / file.relative;
  if (!placed && copier_.target_lost()) {
    record(file.relative, FileOutcome::kTargetLost);
    return;
  }
  if (!placed) {
    logger.error("無法將檔案放入目標資料夾: " + drop_invalid_utf8(wanted.string()) + ": " + error);
    phase = RunEvents::RowPhase::kCopyFailed;
    return;
  }
  if (placed->duplicate) {
    logger.varnick_debug("CORE", "目標已有相同檔案: " + drop_invalid_utf8((fs::path(target_root_) / placed->name).string()));
  } else if (placed->name != file.relative) {
    logger.warning("目的地已有不同內容的同名檔案: " + drop_invalid_utf8(wanted.string()) + "，新檔案改存為 " +
                   drop_invalid_utf8((fs::path(target_root_) / placed->name).string()));
  }
  record(file.relative, FileOutcome::kPlaced);
  {
    std::lock_guard<std::mutex> guard(outcomes_mutex_);
    placements_[file.relative] = {placed->name, digest.value_or("")};
    if (digest) verified_.push_back({placed->name, *digest});
  }
  if (copier_.placed_listener()) copier_.placed_listener()(target_root_, placed->name, digest.value_or(""));
}

void Transfer::mark_unverified(const std::vector<std::string>& relatives) {
  for (const std::string& relative : relatives) record(relative, FileOutcome::kUnverified);
}

void Transfer::record(const std::string& relative, FileOutcome outcome) {
  std::lock_guard<std::mutex> guard(outcomes_mutex_);
  outcomes_[relative] = outcome;
}

std::map<std::string, FileOutcome> Transfer::outcomes() const {
  std::lock_guard<std::mutex> guard(outcomes_mutex_);
  return outcomes_;
}

std::map<std::string, Transfer::Placement> Transfer::placements() const {
  std::lock_guard<std::mutex> guard(outcomes_mutex_);
  return placements_;
}

std::vector<CopyResult::VerifiedCopy> Transfer::verified_copies() const {
  std::lock_guard<std::mutex> guard(outcomes_mutex_);
  return verified_;
}

void Transfer::send_update(int64_t bytes, const std::string& file, RunEvents::RowPhase phase) {
  // Computed and told under one lock, so the row never moves backwards.
  std::lock_guard<std::mutex> guard(update_mutex_);
  reported_bytes_ = std::max(bytes, reported_bytes_);
  RunEvents::Progress progress;
  (is_photo_ ? progress.photos_done : progress.videos_done) = reported_bytes_;
  progress.bytes_per_second = copier_.bytes_per_second();
  progress.current_file = file;
  progress.phase = phase;
  // Once only checking is left, a copy that passed keeps the row on the
  // check; one that failed shows its failure.
  if (checking_shown_) {
    tell_checked(progress, RateMeter::Clock::now());
    if (phase == copying_phase()) progress.phase = RunEvents::RowPhase::kVerifying;
  }
  copier_.events().row_progress(task_id_, progress);
}

void Transfer::on_checked_bytes(int64_t bytes) {
  std::lock_guard<std::mutex> guard(update_mutex_);
  checked_bytes_ = std::max(checked_bytes_, bytes);
  if (!checking_shown_) return;
  const auto now = RateMeter::Clock::now();
  if (now - last_check_update_ >= kCheckUpdateEvery) send_checking(now);
}

void Transfer::show_checking() {
  if (!copier_.settings().enable_checksum) return;
  std::lock_guard<std::mutex> guard(update_mutex_);
  if (checking_shown_) return;
  checking_shown_ = true;
  send_checking(RateMeter::Clock::now());
}

// Under update_mutex_.
void Transfer::send_checking(RateMeter::Clock::time_point now) {
  RunEvents::Progress progress;
  tell_checked(progress, now);
  progress.phase = RunEvents::RowPhase::kVerifying;
  copier_.events().row_progress(task_id_, progress);
}

// The share checked, and the check's speed in place of rsync's. Under
// update_mutex_.
void Transfer::tell_checked(RunEvents::Progress& progress, RateMeter::Clock::time_point now) {
  last_check_update_ = now;
  check_rate_.add(now, checked_bytes_);
  (is_photo_ ? progress.photos_checked : progress.videos_checked) = present_bytes_ + checked_bytes_;
  progress.bytes_per_second = check_rate_.per_second();
}

}  // namespace quorvel
