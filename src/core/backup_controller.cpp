#include "core/backup_controller.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "config/config.h"
#include "core/card_choice.h"
#include "core/copier.h"
#include "core/exif_organizer.h"
#include "core/folder_claim.h"
#include "core/free_space.h"
#include "core/guard_task_display.h"
#include "core/log_names.h"
#include "core/manifest_repair.h"
#include "core/nas_stage.h"
#include "core/raw_converter.h"
#include "core/rsync_check.h"
#include "core/serial_folders.h"
#include "core/system_guard.h"
#include "core/unselected_files.h"
#include "report/report_files.h"
#include "report/thumbnail.h"
#include "utils/backup_volumes.h"
#include "utils/file_utils.h"
#include "utils/logger.h"
#include "utils/path_builder.h"
#include "utils/task_pool.h"
#include "utils/text_utils.h"
#include "utils/volume_manager.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Raised when a card is gone around a transfer (its mount point, or every
// read of it); its text is never shown.
class CardEjectedError : public std::runtime_error {
 public:
  CardEjectedError() : std::runtime_error("SD card ejected") {}
};

// Raised when another card is at a card's mount point before its transfer:
// what says how the two differ.
class CardSwappedError : public std::runtime_error {
 public:
  explicit CardSwappedError(const std::string& how) : std::runtime_error(how) {}
};

// Raised when the working folder is no longer the one the run started with;
// the run has already said so.
class WorkingFolderLostError : public std::runtime_error {
 public:
  WorkingFolderLostError() : std::runtime_error("working folder lost") {}
};

std::string task_id_of(const std::string& mount_point) {
  return fs::path(mount_point).filename().string();
}

std::string today_key() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

std::string quoted_list(std::vector<std::string> dates) {
  std::sort(dates.begin(), dates.end());
  std::string out = "[";
  for (size_t i = 0; i < dates.size(); ++i) out += (i ? ", '" : "'") + dates[i] + "'";
  return out + "]";
}

std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

int64_t sum_sizes(const std::vector<std::string>& files) {
  int64_t total = 0;
  for (const auto& f : files) total += static_cast<int64_t>(fs::file_size(f));  // throws: fails the group
  return total;
}

// The card's files named for the log: below the mount point, the first few.
std::string card_names_for_log(const std::vector<std::string>& files, const std::string& mount_point) {
  std::vector<std::string> relative;
  for (const std::string& file : files) {
    fs::path rel = fs::path(file).lexically_relative(mount_point);
    relative.push_back(rel.empty() || rel.begin()->string() == ".." ? file : rel.string());
  }
  return name_some(relative);
}

struct ScannedCards {
  std::vector<SDCard> cards;
  std::map<std::string, CardFingerprint> fingerprints;  // of the cards with media, by mount point
};

// Photos and videos whose names begin with "." are never copied (rsync's
// filter leaves them out): one WARNING per card names the first of them.
// What lies in the card system's own folders (a trash, a search index) is
// no photo of the shoot.
// Returns how many were named: they stay on the card, so the card did not
// back up completely.
size_t warn_of_hidden_files(const std::string& task_id, const std::string& mount_point,
                            const std::vector<std::string>& hidden, const std::vector<std::string>& system_folders) {
  std::vector<std::string> left_out;
  for (const std::string& file : hidden) {
    const fs::path below = fs::path(file).lexically_relative(mount_point).parent_path();
    const bool in_system_folder = std::any_of(below.begin(), below.end(), [&](const fs::path& part) {
      return std::find(system_folders.begin(), system_folders.end(), part.string()) != system_folders.end();
    });
    if (!in_system_folder) left_out.push_back(file);
  }
  if (left_out.empty()) return 0;
  logger.warning("卡片 " + task_id + " 有 " + std::to_string(left_out.size()) + " 個檔名以「.」開頭的照片或影片不會備份 (" +
                 card_names_for_log(left_out, mount_point) + ")");
  return left_out.size();
}

// Runs the card scan on a thread of its own, so that a stop need not wait for
// a slow card to be walked; a stopped scan is left to end by itself. Each
// card is fingerprinted as the scan found it.
std::optional<ScannedCards> scan_cards_unless_stopped(const std::atomic<bool>& stop,
                                                      std::vector<std::string> backup_folders,
                                                      MediaLists lists) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    ScannedCards scanned;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, backup_folders = std::move(backup_folders), lists = std::move(lists)] {
    ScannedCards scanned;
    scanned.cards = VolumeManager::get_all_cards(backup_folders, &lists);
    for (const SDCard& card : scanned.cards) {
      if (card.has_media) scanned.fingerprints[card.mount_point] = take_card_fingerprint(card.mount_point);
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->scanned = std::move(scanned);
    shared->done = true;
    shared->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->done_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared->done; })) {
    if (stop.load()) return std::nullopt;
  }
  return std::move(shared->scanned);
}

// Whether the card's root can be listed. A card pulled from its reader may
// leave its mount behind (a FUSE driver that lost its device, or ended,
// keeps the mount listed) while every read of it fails.
// A card that stops answering holds the look in the kernel: it is left to a
// thread of its own, and a card that gives no answer in time counts as
// unreadable. A pulled card answers at once (an error, or no mount); only
// a reader that stalls is waited for, and a slow one waking up (a USB reset
// takes its 10–30 s) is not taken for a pulled card. A stop ends the wait
// and claims nothing about the card.
bool card_root_readable(const std::string& mount_point, const std::atomic<bool>* stop) {
  constexpr auto kAnswerLimit = std::chrono::seconds(45);
  constexpr auto kStopLook = std::chrono::milliseconds(100);
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> readable;  // guarded by mutex
  };
  auto answer = std::make_shared<Answer>();
  std::thread([answer, mount_point] {
    bool read = false;
    if (DIR* dir = ::opendir(mount_point.c_str())) {
      errno = 0;
      ::readdir(dir);  // a device that went fails here, not at the open
      read = errno == 0;
      ::closedir(dir);
    } else {
      read = errno == EACCES;  // there, only not ours to list
    }
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->readable = read;
    answer->cv.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  std::unique_lock<std::mutex> lock(answer->mutex);
  while (!answer->readable && std::chrono::steady_clock::now() < deadline) {
    if (stop && stop->load()) return true;
    answer->cv.wait_for(lock, kStopLook);
  }
  return answer->readable.value_or(false);
}

// Whether the card went: unmounted, or mounted but no longer readable.
bool card_gone(const std::string& mount_point, const std::atomic<bool>* stop) {
  return !VolumeManager::is_still_mounted(mount_point) || !card_root_readable(mount_point, stop);
}

// Throws CardSwappedError unless the card at the mount point is the one the
// run's scan found there, or CardEjectedError when no card can be read
// there any more: a pulled card is not another card. The same card seated
// again meanwhile is told once per device change (`told` keeps the last).
void prove_same_card(const BackupController::Run& run, const std::string& mount_point, const std::string& task_id,
                     std::optional<std::string>& told) {
  auto seen = run.card_fingerprints.find(mount_point);
  if (seen == run.card_fingerprints.end()) throw CardSwappedError("not fingerprinted by the scan");
  const CardFingerprint now = take_card_fingerprint(mount_point);
  if (auto how = card_difference(seen->second, now)) {
    const bool unreadable = now.serial_state == SerialFile::State::kUnreadable || (seen->second.device && !now.device);
    if (unreadable || card_gone(mount_point, run.stop_event.get())) throw CardEjectedError();
    throw CardSwappedError(*how);
  }
  const auto reseated = card_reseated(seen->second, now);
  if (reseated && reseated != told) {
    logger.info("卡片 " + task_id + " 曾被取出後重新插入，仍是掃描時的同一張卡 (" + *reseated + ")");
    told = reseated;
  }
}

// Whether the card at the mount point can still be read and is the one the
// run's scan found there.
bool still_the_scanned_card(const BackupController::Run& run, const std::string& mount_point) {
  if (card_gone(mount_point, run.stop_event.get())) return false;
  auto seen = run.card_fingerprints.find(mount_point);
  return seen != run.card_fingerprints.end() && !card_difference(seen->second, take_card_fingerprint(mount_point));
}

// Why the run must not copy these cards: its working or NAS folder lies on
// one of them, which would be copied into itself. Absent when none does.
std::optional<std::string> backup_folder_on_card(const BackupController::Run& run,
                                                 const std::vector<SDCard>& cards) {
  for (const SDCard& card : cards) {
    if (folder_is_on_volume(run.settings.working_folder, card.mount_point))
      return "工作目錄位於記憶卡 " + card.volume_name + " 上，不進行備份: " + run.settings.working_folder;
    if (folder_is_on_volume(run.settings.nas_folder, card.mount_point))
      return "NAS 路徑位於記憶卡 " + card.volume_name + " 上，不進行備份: " + run.settings.nas_folder;
  }
  return std::nullopt;
}

// The same refusal before the scan, from the volume listing alone: the scan
// gives a new card its SN.txt.
std::optional<std::string> backup_folder_on_card_volume(const RunSettings& settings) {
  if (auto card = VolumeManager::card_volume_holding(settings.working_folder))
    return "工作目錄位於記憶卡 " + *card + " 上，不進行備份: " + settings.working_folder;
  if (auto card = VolumeManager::card_volume_holding(settings.nas_folder))
    return "NAS 路徑位於記憶卡 " + *card + " 上，不進行備份: " + settings.nas_folder;
  return std::nullopt;
}

// The free-space pre-flight of a date group: a backup that cannot fit must
// not start filling the disk. On success the room is held in `reserved`
// until the caller releases it; on failure the group's rows end as failed.
bool fits_on_target(BackupController::Run& run, const BackupController::DateGroup& group, SpaceNeeds& reserved) {
  std::vector<PlannedCopy> copies;
  for (const std::string& mount_point : group.mount_points) {
    const CardScanRecord& record = group.tasks_data.at(mount_point);
    const std::string& folder = group.serial_folder.at(mount_point);
    copies.push_back({mount_point, (fs::path(group.raw_dir) / folder).string(), &record.photos});
    copies.push_back({mount_point, (fs::path(group.video_dir) / folder).string(), &record.videos});
  }
  reserved = space_needs(copies);
  auto shortfall = run.reserve_space(reserved);
  if (!shortfall) return true;
  reserved.clear();
  const std::string reason = "目標磁碟空間不足，日期 " + group.date + " 不進行複製: " + *shortfall;
  logger.error(reason);
  for (const std::string& task_id : group.registered) run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {reason});
  run.add_failure("日期 " + group.date);
  return false;
}

// The run's claims on the folders it writes into, held while it lives, and
// what runs that died there left removed.
std::vector<std::unique_ptr<FolderClaim>> claim_target_folders(const BackupRun& run) {
  std::vector<std::unique_ptr<FolderClaim>> claims;
  for (const std::string& folder : {run.settings.working_folder, run.settings.nas_folder}) {
    if (folder.empty() || !fs::is_directory(folder)) continue;
    try {
      claims.push_back(std::make_unique<FolderClaim>(folder));
    } catch (const std::exception& e) {
      logger.warning("無法建立備份鎖定檔，另一個程式可能會移除此次備份的暫存資料夾: " + drop_invalid_utf8(folder) +
                     " (" + e.what() + ")");
    }
    remove_dead_runs_leftovers(folder);
  }
  return claims;
}

// Whether anything of the group failed: one of its cards, the group itself,
// its DNG conversion, its manifests or its NAS copy.
bool group_failed(const BackupController::Run& run, const BackupController::DateGroup& group) {
  for (const std::string& what : run.failed_items()) {
    if (what == "日期 " + group.date || what == "NAS " + group.date || what == "校驗清單 " + group.date) return true;
    for (const std::string& mount_point : group.mount_points) {
      if (what == task_id_of(mount_point) || what == "DNG " + group.serial_folder.at(mount_point)) return true;
    }
  }
  return false;
}

// The disk a folder is or will be on: its own, or its nearest existing
// parent's when it is not made yet.
bool stat_of_nearest(const std::string& folder, struct stat& st) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (::stat(at.c_str(), &st) == 0) return true;
    if (at == at.parent_path()) break;
  }
  return false;
}

// A share that failed to mount leaves its empty mount folder on the working
// folder's own disk: what is copied there is no second backup.
void warn_if_nas_is_no_other_disk(const RunSettings& settings) {
  struct stat nas {};
  struct stat work {};
  if (::stat(settings.nas_folder.c_str(), &nas) == 0 && stat_of_nearest(settings.working_folder, work) &&
      nas.st_dev == work.st_dev) {
    logger.warning("NAS 路徑與工作目錄位於同一個磁碟，並不是另一份備份");
  }
}

// Why the run must not start, found before it writes anything anywhere.
std::optional<std::string> refusal_before_writing(BackupController::Run& run) {
  // The settings file and scripts set values the settings window never saw:
  // the same rules as its save, or the copies land outside the working folder.
  if (const auto problems = run.settings.placement_problems(); !problems.empty()) {
    std::string reasons;
    for (const std::string& problem : problems) reasons += problem;
    return "設定無法使用，不進行備份（請在設定視窗中修正）：" + reasons;
  }
  const std::string& nas = run.settings.nas_folder;
  if (!nas.empty() && !fs::is_directory(nas)) return "錯誤：NAS 路徑無效 (" + nas + ")";
  if (auto refusal = backup_folder_on_card_volume(run.settings)) return refusal;
  return check_rsync(run.stop_event.get(), std::chrono::seconds(30), &run.rsync_digests);
}

// The working folder made (the date folders would make it anyway) and both
// folders as the run found them, once the run is known to write there.
void take_target_folders(BackupController::Run& run) {
  std::error_code made;
  fs::create_directories(run.settings.working_folder, made);
  run.working_identity = FolderIdentity::of(run.settings.working_folder);
  if (!run.settings.nas_folder.empty()) {
    run.nas_identity = FolderIdentity::of(run.settings.nas_folder);
    warn_if_nas_is_no_other_disk(run.settings);
  }
}

}  // namespace

// ---- Start, stop, lifetime ----

BackupController::~BackupController() { wait_for_run(); }

std::shared_ptr<BackupController::Run> BackupController::current_run() const {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return run_;
}

std::shared_ptr<std::atomic<bool>> BackupController::stop_event() const {
  auto run = current_run();
  return run ? run->stop_event : std::make_shared<std::atomic<bool>>(false);
}

bool BackupController::start_backup(RunSettings settings, RunEvents& events) {
  std::lock_guard<std::mutex> lock(run_mutex_);
  // A stopped run still draining counts as running: two runs would share the
  // same cards, folders and transfers.
  if (is_running_.load() || run_thread_active_.load()) {
    logger.warning("備份任務已在執行中...");
    return false;
  }
  logger.varnick_debug("CORE", "Starting backup: working_folder=" + settings.working_folder +
                                   ", nas=" + (settings.nas_folder.empty() ? "None" : settings.nas_folder) +
                                   ", dng=" + (settings.convert_dng ? "True" : "False"));
  is_running_.store(true);
  auto run = std::make_shared<Run>();
  run->settings = std::move(settings);
  run->events = &events;
  run->manifest_stamp = manifest_stamp(std::time(nullptr));
  run->report.start(run->settings, std::chrono::system_clock::now());
  run_ = run;
  last_report_.reset();

  if (run_thread_.joinable()) run_thread_.join();  // the previous run has ended
  run_thread_active_.store(true);
  run_thread_ = std::thread([this, run] {
    // The copy and its check run at the window's priority: rsync mostly
    // waits for the card, and lowered, any other program's busy work held
    // the card's reads back (a backup beside two busy loops took 3 times a
    // bare rsync). The DNG converter, which fills the cores for minutes,
    // yields to the window on its own.
    _run_backup_logic(run);
    std::lock_guard<std::mutex> lock(ended_mutex_);
    run_thread_active_.store(false);
    ended_cv_.notify_all();
  });
  return true;
}

void BackupController::stop_backup() {
  auto run = current_run();
  auto stop = [&] {
    is_running_.store(false);
    logger.warning("正在停止備份任務...");
    Copier::kill_all();
    if (run) run->events->run_phase(RunEvents::RunPhase::kStopping, "");
  };
  if (!run) return stop();
  if (run->stop_unless_ended(stop)) run->stop_reported();
}

bool BackupController::claim_stop() {
  auto run = current_run();
  if (run && !run->claim_stop()) return false;
  is_running_.store(false);
  return true;
}

void BackupController::wait_for_run() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    finished = std::move(run_thread_);
  }
  if (finished.joinable()) finished.join();
}

bool BackupController::wait_for_run_for(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(ended_mutex_);
  if (!ended_cv_.wait_for(lock, limit, [this] { return !run_thread_active_.load(); })) return false;
  lock.unlock();
  wait_for_run();  // the thread has returned from its work: joining it is at once
  return true;
}

void BackupController::set_copier_hook(std::function<void(Copier&)> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  copier_hook_ = std::move(hook);
}

// ---- The run ----

std::vector<std::pair<std::string, std::vector<SDCard>>> BackupController::_group_by_date(
    const std::vector<SDCard>& cards) {
  std::vector<std::pair<std::string, std::vector<SDCard>>> groups;
  const std::string today = today_key();
  for (const SDCard& card : cards) {
    const std::string date = card.date && !card.date->empty() ? *card.date : today;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == date; });
    if (it == groups.end()) {
      groups.push_back({date, {}});
      it = std::prev(groups.end());
    }
    it->second.push_back(card);
  }
  return groups;
}

void BackupController::_run_backup_logic(const std::shared_ptr<Run>& run_ptr) {
  Run& run = *run_ptr;
  // The run's one end: told last, after is_running is clear, so whoever
  // hears it may start the next run at once.
  auto end_run = [&](RunEvents::RunEnd end, std::vector<std::string> details) {
    run.tell_end([&] {
      is_running_.store(false);
      run.events->run_ended(end, details);
    });
  };
  const ReportLogTap report_tap(run.report);
  try {
    logger.info("=== 開始備份流程 ===");
    // Refused before anything is written: a folder made on a card, or an
    // SN.txt the scan gives a new card, would stay on the card. A refusal
    // is the run's end all the same, so the window leaves its running state.
    if (auto refusal = refusal_before_writing(run)) {
      logger.error(*refusal);
      return end_run(RunEvents::RunEnd::kRefused, {*refusal});
    }
    std::vector<SDCard> kept;
    std::optional<ScannedCards> scanned;
    // A stop during the check ends the run as one during the scan does.
    if (!run.stopped()) {
      run.events->run_phase(RunEvents::RunPhase::kScanning, "");
      scanned = scan_cards_unless_stopped(*run.stop_event, {run.settings.working_folder, run.settings.nas_folder},
                                          run.settings.media_lists());
      auto refusal = scanned ? backup_folder_on_card(run, scanned->cards) : std::nullopt;
      if (refusal) {
        logger.error(*refusal);
        return end_run(RunEvents::RunEnd::kRefused, {*refusal});
      }
    }
    take_target_folders(run);
    const auto claims = claim_target_folders(run);
    if (!run.stopped()) init_guard(run.settings.working_folder, run.settings.copy_guard_enabled, run.stop_event.get());
    if (scanned) {
      run.card_fingerprints = std::move(scanned->fingerprints);
      for (auto& card : without_unticked_cards(std::move(scanned->cards), run.settings.unticked_cards)) {
        if (card.has_media) kept.push_back(std::move(card));
      }
      run.report.cards_found(kept);
      if (kept.empty()) {
        logger.warning("未找到有效且含有媒體檔的 SD 卡。");
        return end_run(RunEvents::RunEnd::kNoCards, {});
      }
    }
    // Photos a killed run's re-sort moved are listed where they lie.
    if (!kept.empty() && run.settings.enable_checksum) {
      repair_moved_listings(run.settings.working_folder, run.settings.checksum_algo, run.settings.raw_folder_suffix);
    }
    auto groups = _group_by_date(kept);
    if (!groups.empty()) {
      std::vector<std::string> dates;
      for (const auto& g : groups) dates.push_back(g.first);
      logger.info("將按以下日期分組處理: " + quoted_list(dates));
    }
    {
      TaskPool pool(run.settings.max_workers, "DateGroup");
      for (const auto& [date, cards] : groups) {
        pool.submit([this, &run, date = date, cards = cards] { _process_date_group(run, date, cards); });
      }
      TaskPool::Outcome outcome;
      while (!run.stopped() && pool.next_outcome(&outcome)) {
        if (outcome.error) {
          logger.error("處理日期組時發生錯誤: " + what_of(outcome.error));
          run.add_failure("日期 " + groups[outcome.index].first);
        }
      }
    }  // leaving the pool waits for every group
    if (!run.stopped() && run.settings.auto_eject) {
      std::vector<std::string> mount_points;
      for (const auto& card : kept) mount_points.push_back(card.mount_point);
      _unmount_cards(run, mount_points);
    }
    const auto failures = run.failures();
    if (!failures.empty()) {
      std::string list;
      for (const auto& f : failures) list += (list.empty() ? "" : ", ") + f;
      logger.error("備份未全部成功，以下項目發生錯誤: " + list);
    }
    // The end is decided once, here, and both the report and the window
    // tell it: a stop after this finds every copy ended and says nothing.
    const RunReport::Result result = run.decide_end([&] {
      return run.stopped()       ? RunReport::Result::kStopped
             : !failures.empty() ? RunReport::Result::kFailed
                                 : RunReport::Result::kDone;
    });
    // Written before the final status, so the window finds it there.
    // The stop's own phase is told before the end (end_run waits for it).
    report_run(run, result);
    // A stopped or failed run is no success, and says none.
    if (result == RunReport::Result::kStopped) return end_run(RunEvents::RunEnd::kStopped, failures);
    if (result == RunReport::Result::kFailed) return end_run(RunEvents::RunEnd::kFailed, failures);
    logger.success("🎉 所有操作已完成！");
    return end_run(RunEvents::RunEnd::kDone, {});
  } catch (const std::exception& e) {
    logger.error(std::string("嚴重錯誤: ") + e.what());
    report_run(run, RunReport::Result::kFailed);
    end_run(RunEvents::RunEnd::kFailed, {e.what()});
  }
}

void BackupController::report_run(Run& run, RunReport::Result result) {
  if (run.working_folder_lost()) return;  // nothing is written into an empty mount folder
  try {
    RunReport report =
        run.report.finish(result, std::chrono::system_clock::now(), run.failures(), run.moves());
    report.version = config.VERSION.get();  // the program's, not a setting
    ThumbnailMaker thumbnails = report_thumbnails();
    auto written = write_run_report_made_ahead(report, run.settings.working_folder,
                                    [&](const std::string& path) -> std::optional<std::string> {
                                      if (run.stopped()) return std::nullopt;  // a stop wants the end now
                                      return thumbnails(path);
                                    });
    std::lock_guard<std::mutex> lock(run_mutex_);
    last_report_ = std::move(written);
  } catch (const std::exception& e) {  // the backup stands, whatever the report met
    logger.warning(std::string("無法寫入備份報告: ") + e.what());
  }
}

std::optional<std::string> BackupController::last_report() const {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return last_report_;
}

// ---- One date group ----

bool BackupController::_process_date_group(Run& run, const std::string& backup_date_str,
                                           const std::vector<SDCard>& cards) {
  if (run.stopped() || run.working_folder_lost()) return false;
  DateGroup group;
  try {
    logger.info("===== 開始處理日期: " + backup_date_str + " =====");
    group.date = backup_date_str;
    group.cards = cards;
    for (const SDCard& card : cards) {
      group.mount_points.push_back(card.mount_point);
      group.sn_list.push_back(card.sn.value_or(""));
    }
    group.serial_folder = assign_serial_folders(cards);
    std::tie(group.raw_dir, group.video_dir) =
        PathBuilder::construct_target_dirs(backup_date_str, group.sn_list, run.settings.working_folder,
                                           {run.settings.target_folder_structure, run.settings.raw_folder_suffix,
                                            run.settings.video_folder_suffix});
    group.manifests.start(run.settings.working_folder, run.manifest_stamp, run.settings.checksum_algo,
                          run.settings.enable_checksum);

    _scan_and_classify(run, group);
    if (run.stopped()) {
      for (const auto& task_id : group.registered) run.events->row_ended(task_id, RunEvents::RowEnd::kStopped, {});
    } else {
      run.events->run_phase(RunEvents::RunPhase::kCopying, backup_date_str);
      group.copy_started = true;
      if (!_copy_all_cards(run, group)) return false;  // did not fit: nothing to re-sort or convert
    }
    if (run.working_folder_lost()) return false;  // nothing more is written into an empty mount folder
    if (run.settings.organize_by_exif && !run.stopped()) {
      logger.info("===== 開始 EXIF 整理 (" + backup_date_str + ") =====");
      // Only this run's copies: earlier runs' photos stay where their manifests list them.
      run.resort(group.raw_dir, group.manifests.own_copies());
    }
    if (run.settings.convert_dng && !run.stopped() && !run.working_folder_lost()) _run_dng_conversion(run, group);
    write_manifests(run, group);
    if (!run.settings.nas_folder.empty() && !run.stopped() && !run.working_folder_lost()) _run_nas_stage(run, group);
    if (run.stopped() || group_failed(run, group)) return false;
    logger.success(">>> 日期 " + backup_date_str + " 處理完成 <<<");
    return true;
  } catch (const std::exception& e) {
    logger.error("處理日期 " + backup_date_str + " 時發生嚴重錯誤: " + e.what());
    // Rows registered by a scan that then failed would otherwise stay active;
    // once copying began, each card ends its own row.
    if (!group.copy_started) {
      for (const auto& task_id : group.registered) run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {e.what()});
    }
    write_manifests(run, group);  // what was verified before the failure
    run.add_failure("日期 " + backup_date_str);
    return false;
  }
}

void BackupController::_scan_and_classify(Run& run, DateGroup& group) {
  run.events->run_phase(RunEvents::RunPhase::kPreparing, group.date);
  const std::vector<std::string> photo_extensions = run.settings.photo_extensions();
  const std::vector<std::string>& video_extensions = run.settings.video_extensions;
  for (const std::string& mount_point : group.mount_points) {
    CardScanRecord record;
    std::vector<std::string> hidden;
    record.photos = find_files_to_copy(mount_point, "", photo_extensions, &record.unreadable_folders, &hidden);
    std::vector<std::string> unreadable_again;  // the same folders, met by the second walk
    VideoWalk video_walk = find_videos_and_unselected(mount_point, photo_extensions, video_extensions,
                                                      &unreadable_again, &hidden);
    record.videos = std::move(video_walk.videos);
    record.p_size = sum_sizes(record.photos);
    record.v_size = sum_sizes(record.videos);
    const std::string task_id = task_id_of(mount_point);
    // Every camera file left on the card fails the card, whatever kept it there.
    if (const size_t count = warn_of_hidden_files(task_id, mount_point, hidden, run.settings.excluded_items)) {
      const std::string left_out = std::to_string(count) + " 個檔名以「.」開頭的檔案未備份";
      run.add_card_failure(mount_point, task_id, left_out, left_out);
      record.left_on_card.push_back(left_out);
    }
    if (!video_walk.unselected.empty()) {
      // Left on the card: the run must not end as done.
      logger.warning(unselected_files_message(video_walk.unselected) + " (" + task_id + ")");
      const std::string left_out = std::to_string(video_walk.unselected.size()) + " 個檔案不在副檔名清單中";
      run.add_card_failure(mount_point, task_id, left_out, left_out);
      record.left_on_card.push_back(left_out);
    }
    if (!video_walk.blank_or_dot_ends.empty()) {
      const size_t count = video_walk.blank_or_dot_ends.size();
      logger.warning("卡片 " + task_id + " 有 " + std::to_string(count) + " 個檔名以空白或「.」結尾的照片或影片不會備份 (" +
                     card_names_for_log(video_walk.blank_or_dot_ends, mount_point) + ")");
      const std::string left_out = std::to_string(count) + " 個檔名以空白或「.」結尾的檔案未備份";
      run.add_card_failure(mount_point, task_id, left_out, left_out);
      record.left_on_card.push_back(left_out);
    }
    const std::string& folder = group.serial_folder.at(mount_point);
    run.report.card_selected(
        mount_point, group.date, folder,
        {(fs::path(group.raw_dir) / folder).string(), (fs::path(group.video_dir) / folder).string()},
        record.photos, record.videos);
    if (record.p_size + record.v_size > 0) {
      run.events->row_listed(task_id, task_id + " - " + group.date, RunEvents::RowKind::kCard,
                             RunEvents::Unit::kBytes, record.p_size, record.v_size);
      group.registered.push_back(task_id);
    }
    group.tasks_data[mount_point] = std::move(record);
  }
}

void BackupController::set_report_thumbnails(ThumbnailMaker thumbnails) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  report_thumbnails_ = std::move(thumbnails);
}

ThumbnailMaker BackupController::report_thumbnails() {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  if (report_thumbnails_) return report_thumbnails_;
  return [](const std::string& path) { return make_thumbnail(path); };
}

std::function<void(Copier&)> BackupController::copier_hook() {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  return copier_hook_;
}

bool BackupController::_copy_all_cards(Run& run, DateGroup& group) {
  Copier copier("Backup " + group.date, run.settings, *run.events);
  copier.stop_with(run.stop_event);
  copier.use_rsync_digests(run.rsync_digests);
  copier.watch_target_with([&run] { return run.working_folder_lost(); });
  // Each verified copy is listed as it is placed, so a stop or a kill
  // leaves it listed.
  for (const std::string& mount_point : group.mount_points) {
    const std::string& folder = group.serial_folder.at(mount_point);
    group.manifests.expect((fs::path(group.raw_dir) / folder).string(), folder);
    group.manifests.expect((fs::path(group.video_dir) / folder).string(), folder);
  }
  copier.set_placed_listener([&group](const std::string& root, const std::string& name, const std::string& digest) {
    group.manifests.placed(root, name, digest);
  });
  if (auto hook = copier_hook()) hook(copier);
  SpaceNeeds reserved;
  if (!fits_on_target(run, group, reserved)) return false;
  // What is written from here on shows in the free space itself.
  struct Release {
    Run& run;
    const SpaceNeeds& needs;
    ~Release() { run.release_space(needs); }
  } release{run, reserved};
  std::exception_ptr escaped;
  {
    TaskPool pool(run.settings.max_workers);
    for (const std::string& mount_point : group.mount_points) {
      pool.submit([this, &run, &group, &copier, mount_point] { process_card(run, group, copier, mount_point); });
    }
    TaskPool::Outcome outcome;
    while (pool.next_outcome(&outcome)) {
      if (outcome.error && !escaped) escaped = outcome.error;
    }
  }
  if (escaped) std::rethrow_exception(escaped);
  return true;
}

// ---- One card ----

namespace {

// One of a card's two transfers: its files, where they go, and what the
// task row shows when it is done.
struct CardStage {
  const std::vector<std::string>& files;
  const fs::path& target;
  const char* kind;
  std::optional<int64_t> photos_done, videos_done;
  const char* file_text;
  RunEvents::RowPhase done_phase;
};

// A transfer whose rsync has ended; its last copies may still be verified.
struct StartedStage {
  const CardStage& stage;
  PendingCopy copy;
  bool finished = false;
};

// Ends the card's task by what its transfers achieved: a failed copy is never
// shown as done.
void settle_card(BackupController::Run& run, const std::string& task_id, const std::string& mount_point,
                 const std::vector<CopyResult>& results, bool stopped, const CardScanRecord& record,
                 const std::function<void()>& tell_copied) {
  const std::vector<std::string>& unreadable_folders = record.unreadable_folders;
  std::vector<std::string> failed_files;
  // Photos in a folder the card could not list were never copied.
  bool failed = !unreadable_folders.empty();
  for (const CopyResult& r : results) {
    if (r.status == CopyResult::Status::kFailed) failed = true;
    if (r.status == CopyResult::Status::kStopped) stopped = true;
    for (const auto& f : r.failed_files()) failed_files.push_back(f);
  }
  if (failed) {
    std::string detail;
    if (!failed_files.empty()) {
      detail = std::to_string(failed_files.size()) + " 個檔案未完成備份 (" + card_names_for_log(failed_files, mount_point) + ")";
    }
    if (!unreadable_folders.empty()) {
      detail += std::string(detail.empty() ? "" : "; ") + "無法讀取的資料夾 (" +
                card_names_for_log(unreadable_folders, mount_point) + ")";
    }
    if (detail.empty()) detail = "傳輸未正常結束";
    logger.error("卡片 " + task_id + " 備份失敗: " + detail);
    tell_copied();
    run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {detail});
    run.add_card_failure(mount_point, task_id, detail);
  } else if (stopped) {
    run.events->row_ended(task_id, RunEvents::RowEnd::kStopped, {});
  } else if (!record.left_on_card.empty()) {
    // Named and counted as failed at the scan; the row must not say done.
    run.events->row_ended(task_id, RunEvents::RowEnd::kFilesLeft, record.left_on_card);
  } else {
    run.events->row_ended(task_id, RunEvents::RowEnd::kDone, {});
  }
}

}  // namespace

void BackupController::process_card(Run& run, DateGroup& group, Copier& copier, const std::string& mount_point) {
  const std::string task_id = task_id_of(mount_point);
  const CardScanRecord& record = group.tasks_data.at(mount_point);
  const std::string& folder = group.serial_folder.at(mount_point);
  const fs::path photo_target = fs::path(group.raw_dir) / folder;
  const fs::path video_target = fs::path(group.video_dir) / folder;
  if (run.working_folder_lost()) {
    run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {"工作目錄已中斷"});
    return;
  }
  try {
    fs::create_directories(photo_target);
    fs::create_directories(video_target);
  } catch (const std::exception& e) {
    run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {e.what()});
    run.add_card_failure(mount_point, task_id, "無法建立目標資料夾");
    throw;  // fails the date group, after its other cards
  }
  // The card's photos, then its videos; the videos' rsync runs while the
  // last photos are still read back.
  const CardStage stages[] = {
      {record.photos, photo_target, "photo", record.p_size, std::nullopt, "相片複製完成",
       RunEvents::RowPhase::kPhotosDone},
      {record.videos, video_target, "video", record.p_size, record.v_size, "影片複製完成",
       RunEvents::RowPhase::kVideosDone},
  };
  std::vector<StartedStage> started;
  started.reserve(2);
  std::vector<CopyResult> results;
  std::vector<const std::vector<std::string>*> listed;  // of each result
  std::vector<std::string> targets;                    // of each result
  bool stopped = false;
  const auto began = std::chrono::steady_clock::now();
  struct TimeForReport {
    Run& run;
    const std::string& mount_point;
    std::chrono::steady_clock::time_point began;
    ~TimeForReport() {
      run.report.card_ended(mount_point,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
  } time_for_report{run, mount_point, began};
  // Waits for a started transfer's verification and takes in its result.
  auto finish = [&](StartedStage& s) {
    if (s.finished) return;
    s.finished = true;
    results.push_back(s.copy.finish());
    listed.push_back(&s.stage.files);
    targets.push_back(s.stage.target.string());
    run.report.card_transfer(mount_point, targets.back(), results.back());
    if (results.back().status == CopyResult::Status::kStopped) stopped = true;
    group.manifests.flush(folder);
  };
  // A transfer that ended with the card gone ends the card's work.
  auto settle_stage = [&](StartedStage& s) {
    finish(s);
    // After a stop the card is not looked at again: one that stopped
    // answering would hold the stop. The transfer's result tells its end.
    if (run.stopped()) return;
    if (card_gone(mount_point, run.stop_event.get())) throw CardEjectedError();
    if (results.back().status == CopyResult::Status::kStopped) return;
    // While the other transfer's copies are still checked, the row stays on
    // that check; the last one's figures cover both kinds.
    for (const StartedStage& other : started)
      if (!other.finished) return;
    run.events->row_progress(task_id, {s.stage.photos_done, s.stage.videos_done, copier.bytes_per_second(),
                                       s.stage.file_text, s.stage.done_phase});
  };
  // Every started transfer ends before the card's end is told.
  auto finish_all = [&] {
    for (StartedStage& s : started) finish(s);
  };
  // A card that failed or went shows only what is safely in the target: rsync
  // may have counted files it then could not read.
  auto tell_copied = [&] {
    int64_t photos = 0, videos = 0;
    for (size_t i = 0; i < results.size(); ++i) {
      int64_t& sum = listed[i] == &record.videos ? videos : photos;
      for (const CopiedFile& file : results[i].files) {
        const bool safe = file.state == CopiedFile::State::kCopied || file.state == CopiedFile::State::kComplete;
        if (safe && file.size > 0) sum += file.size;
      }
    }
    run.events->row_progress(task_id, {photos, videos, -1.0, "", std::nullopt});
  };
  // What verified before a pull still belongs in the card's manifest.
  auto keep_for_manifest = [&] {
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].status == CopyResult::Status::kStopped) continue;
      group.manifests.add(folder, mount_point, targets[i], results[i], listed[i] == &record.videos);
    }
  };
  std::optional<std::string> reseat_told;
  try {
    TaskRowGuardDisplay guard_display(*run.events, task_id);
    for (const CardStage& stage : stages) {
      if (stage.files.empty()) continue;
      // A hot or failing target disk holds the transfer back until it is fit again.
      wait_until_safe(guard_display, run.stop_event.get());
      // A stop ends the card's work: no transfer starts after it.
      if (run.stopped()) {
        stopped = true;
        continue;
      }
      if (card_gone(mount_point, run.stop_event.get())) throw CardEjectedError();
      // The wait for a stalled reader ends with a stop, which must not go on
      // to read the card.
      if (run.stopped()) {
        stopped = true;
        continue;
      }
      // A card swapped while it waited its turn must not be filed under
      // the serial of the card it replaced.
      prove_same_card(run, mount_point, task_id, reseat_told);
      if (run.working_folder_lost()) throw WorkingFolderLostError();
      started.push_back({stage, copier.start_copy(mount_point, stage.target.string(), stage.files, task_id,
                                                  stage.kind)});
    }
    // The card's last rsync has ended: what is left is the check of the
    // last copies, which the row now tells.
    for (StartedStage& s : started) s.copy.show_checking();
    for (StartedStage& s : started) settle_stage(s);
    if (run.working_folder_lost()) throw WorkingFolderLostError();
    settle_card(run, task_id, mount_point, results, stopped, record, tell_copied);
    // After a stop the card is not read again (proving copies found
    // complete reads it); what was placed is listed already.
    if (!stopped && !run.stopped()) keep_for_manifest();
  } catch (const WorkingFolderLostError&) {
    finish_all();
    tell_copied();
    run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {"工作目錄已中斷"});
    run.add_card_failure(mount_point, task_id, "工作目錄已中斷");
  } catch (const CardEjectedError&) {
    finish_all();
    tell_copied();
    end_card_after_io_error(run, task_id, mount_point);
    keep_for_manifest();
  } catch (const CardSwappedError& e) {
    // What its earlier transfer verified came from this card: each copy was
    // read back against the card's file before it was placed.
    finish_all();
    tell_copied();
    run.card_went(mount_point);
    logger.error("卡片 " + task_id + " 已被更換，此卡未備份");
    logger.info("卡片 " + task_id + " 與掃描時不同: " + e.what());
    run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {"卡片已被更換"});
    run.add_card_failure(mount_point, task_id, "卡片已被更換");
    keep_for_manifest();
  } catch (const std::system_error& e) {  // file-system and stream errors too
    finish_all();
    tell_copied();
    // The system's own words, for whoever traces a failure the card's state
    // does not explain.
    logger.varnick_debug("CORE", "卡片 " + task_id + " 的 I/O 錯誤: " + e.what());
    end_card_after_io_error(run, task_id, mount_point);
    keep_for_manifest();
  } catch (const std::exception& e) {
    finish_all();
    tell_copied();
    logger.error("卡片 " + task_id + " 複製發生未知錯誤: " + e.what());
    if (card_gone(mount_point, run.stop_event.get())) {
      run.card_went(mount_point);
      run.events->row_ended(task_id, RunEvents::RowEnd::kPulled, {});
    } else
      run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {e.what()});
    run.add_card_failure(mount_point, task_id, "複製發生未知錯誤");
    keep_for_manifest();
  }
}

void BackupController::end_card_after_io_error(Run& run, const std::string& task_id,
                                               const std::string& mount_point) {
  std::string why;
  if (!VolumeManager::is_still_mounted(mount_point)) {
    run.card_went(mount_point);
    logger.error("卡片 " + task_id + " 在複製過程中被異常退出");
    run.events->row_ended(task_id, RunEvents::RowEnd::kPulled, {});
    why = "卡片在複製過程中被異常退出";
  } else if (!card_root_readable(mount_point, run.stop_event.get())) {
    run.card_went(mount_point);
    logger.error("卡片 " + task_id + " 已無法讀取 (可能已被拔出)，此卡未完成備份");
    run.events->row_ended(task_id, RunEvents::RowEnd::kPulled, {});
    why = "卡片已無法讀取 (可能已被拔出)";
  } else {
    logger.error("卡片 " + task_id + " 複製發生 IO 錯誤");
    run.events->row_ended(task_id, RunEvents::RowEnd::kFailed, {"複製發生 IO 錯誤"});
    why = "複製發生 IO 錯誤";
  }
  run.add_card_failure(mount_point, task_id, why);
}

// ---- After the copy ----

void BackupController::write_manifests(Run& run, DateGroup& group) {
  // Another group's re-sort of a shared raw folder may have moved this
  // group's photos too.
  group.manifests.moves() = run.moves();
  if (!run.settings.enable_checksum) return;  // nothing was verified
  if (run.working_folder_lost()) return;
  // A copy without its manifest cannot be checked later: a failure of the run.
  if (!group.manifests.write_all()) {
    run.add_failure("校驗清單 " + group.date);
  }
  run.report.manifests_written(group.date, group.manifests.manifest_paths());
}

void BackupController::_run_nas_stage(Run& run, DateGroup& group) {
  NasOutput output;
  for (const CardCopy& copy : group.manifests.copies()) {
    output.files.push_back({copy.path, copy.card_name, copy.digest, copy.video});
  }
  if (run.settings.convert_dng) {
    for (const std::string& mount_point : group.mount_points) {
      const std::string& folder = group.serial_folder.at(mount_point);
      const fs::path serial_dir = fs::path(group.raw_dir) / folder;
      add_folder_files((fs::path(dng_date_folder(serial_dir.string(), run.settings)) / folder).string(), output);
    }
  }
  const size_t files = output.files.size();
  NasStage stage(run, group.date, std::move(output));
  stage.set_copier_hook(copier_hook());
  stage.run();
  run.report.nas_ran(group.date, files);
}

void BackupController::_run_dng_conversion(Run& run, const DateGroup& group) {
  logger.info("===== 開始為日期 " + group.date + " 進行 DNG 轉換 =====");
  for (const std::string& mount_point : group.mount_points) {
    if (run.stopped()) break;
    const fs::path serial_dir = fs::path(group.raw_dir) / group.serial_folder.at(mount_point);
    if (fs::is_directory(serial_dir) && !process_files(serial_dir.string(), run.settings, *run.events, run.stop_event.get())) {
      run.add_card_failure(mount_point, "DNG " + group.serial_folder.at(mount_point), "DNG 轉換失敗");
    }
  }
}

void BackupController::_unmount_cards(const Run& run, const std::vector<std::string>& mount_points) {
  logger.info("--- 正在準備安全退出 SD 卡 ---");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (const std::string& mount_point : mount_points) {
    // A card pulled or swapped during the run is not the card the user
    // gave: its mount point may hold another card now, or a mount the pulled
    // one left behind.
    if (run.card_went_during_run(mount_point) || !still_the_scanned_card(run, mount_point)) {
      logger.info("卡片 " + task_id_of(mount_point) + " 已在備份期間被移除或更換，不自動退出");
      continue;
    }
    VolumeManager::eject(mount_point);
  }
}

}  // namespace quorvel
