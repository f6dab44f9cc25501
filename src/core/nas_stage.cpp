#include "core/nas_stage.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/card_manifests.h"
#include "core/free_space.h"
#include "core/guard_task_display.h"
#include "core/log_names.h"
#include "core/system_guard.h"
#include "utils/integrity_manager.h"
#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string folder_root(const std::string& folder) {
  fs::path root = fs::path(folder).lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();  // a trailing "/"
  return root.string();
}

// The path below root, or empty when it is not below it.
std::string relative_below(const std::string& path, const std::string& root) {
  const fs::path relative = fs::path(path).lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return "";
  return relative.string();
}

void debug(const std::string& message) { logger.varnick_debug("NAS", message); }

}  // namespace

void add_folder_files(const std::string& folder, NasOutput& output) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::recursive_directory_iterator it(folder, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.empty() || name[0] == '.') {
      // rsync's filter never copies hidden names, and a staging folder is one.
      if (it->is_directory(type_ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec))
      output.files.push_back({it->path().string()});
  }
  if (ec) {
    logger.error("無法讀取資料夾，其中的檔案不會複製到 NAS: " + drop_invalid_utf8(folder) + " (" +
                 ec.message() + ")");
    output.unreadable_folders.push_back(folder);
  }
}

NasStage::NasStage(BackupRun& run, std::string date, NasOutput output)
    : run_(run),
      date_(std::move(date)),
      task_id_("NAS " + date_),
      output_(std::move(output)),
      working_(folder_root(run.settings.working_folder)),
      nas_(folder_root(run.settings.nas_folder)) {}

void NasStage::run() {
  logger.info("===== 開始 NAS 備份 (" + date_ + ") =====");
  run_.events->run_phase(RunEvents::RunPhase::kNas, date_);
  Copier copier(task_id_, run_.settings, *run_.events);
  copier.stop_with(run_.stop_event);
  copier.use_rsync_digests(run_.rsync_digests);
  if (copier_hook_) copier_hook_(copier);
  sort_into_batches();
  if (photos_.files.empty() && videos_.files.empty() && output_.unreadable_folders.empty()) {
    debug("nothing of " + date_ + " to copy");
    return;
  }
  run_.events->row_listed(task_id_, task_id_, RunEvents::RowKind::kNas, RunEvents::Unit::kBytes, photos_.bytes,
                          videos_.bytes);
  debug(date_ + ": " + std::to_string(photos_.files.size()) + " photo files (" + human_bytes(photos_.bytes) +
        "), " + std::to_string(videos_.files.size()) + " video files (" + human_bytes(videos_.bytes) +
        ") -> " + drop_invalid_utf8(nas_));
  if (auto reason = unusable_nas()) return fail(*reason);
  SpaceHold hold(run_);
  const std::vector<PlannedCopy> planned{{working_, nas_, &photos_.files}, {working_, nas_, &videos_.files}};
  if (auto shortfall = hold.reserve(space_needs(planned))) {
    return fail("NAS 空間不足，日期 " + date_ + " 不複製到 NAS: " + *shortfall);
  }
  load_earlier_digests();
  copy_batches(copier);
  if (against_working_ > 0) {
    logger.warning(std::to_string(against_working_) +
                   " 個 NAS 複本沒有卡片原檔的校驗碼 (先前的備份未留下校驗清單)，只與工作資料夾中的複本比對 (" +
                   date_ + ")");
  }
  settle();
  write_nas_manifests();
}

// Splits the output into the photo and the video transfer, each file once.
void NasStage::sort_into_batches() {
  photos_.video = false;
  videos_.video = true;
  std::set<std::string> seen;
  for (const NasFile& file : output_.files) {
    const std::string relative = relative_below(file.path, working_);
    if (relative.empty()) {
      logger.warning("不在工作資料夾內，不複製到 NAS: " + drop_invalid_utf8(file.path));
      continue;
    }
    if (!seen.insert(relative).second) continue;
    Batch& batch = file.video ? videos_ : photos_;
    const std::string path = (fs::path(working_) / relative).string();
    batch.files.push_back(path);
    batch.by_relative[relative] = &file;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);  // a copy gone from the working disk fails in the transfer
    if (!ec) batch.bytes += static_cast<int64_t>(size);
  }
}

// A card file an earlier run copied has no digest from this run: the
// manifests that run wrote hold the card's.
void NasStage::load_earlier_digests() {
  if (!run_.settings.enable_checksum) return;
  for (const NasFile& file : output_.files) {
    if (!file.card_name.empty() && file.card_digest.empty()) {
      earlier_ = earlier_digests(working_, run_.settings.checksum_algo);
      return;
    }
  }
}

std::string NasStage::card_digest_of(const std::string& relative, const NasFile& file) const {
  if (!file.card_digest.empty() || file.card_name.empty()) return file.card_digest;
  auto earlier = earlier_.find(fs::path(relative).lexically_normal().string());
  return earlier == earlier_.end() ? "" : earlier->second;
}

// Why the NAS folder cannot take this stage's copies, or absent.
std::optional<std::string> NasStage::unusable_nas() const {
  if (!nas_unchanged()) return "NAS 資料夾已無法存取 (可能已中斷連線): " + drop_invalid_utf8(nas_);
  if (FolderIdentity::of(nas_) == FolderIdentity::of(working_)) {
    return "NAS 路徑就是工作資料夾，無法成為第二份備份: " + drop_invalid_utf8(nas_);
  }
  return std::nullopt;
}

bool NasStage::nas_unchanged() const {
  const auto now = FolderIdentity::of(nas_);
  return now && run_.nas_identity && *now == *run_.nas_identity;
}

void NasStage::copy_batches(Copier& copier) {
  TaskRowGuardDisplay guard_display(*run_.events, task_id_);
  for (const Batch* batch : {&photos_, &videos_}) {
    if (batch->files.empty()) continue;
    // It reads the working disk hard: a hot or failing disk rests first.
    wait_until_safe(guard_display, run_.stop_event.get());
    if (run_.stopped()) {
      stopped_ = true;  // no transfer starts after a stop
      continue;
    }
    if (!nas_unchanged()) {
      nas_gone_ = true;
      break;
    }
    CopyResult result =
        copier.copy_files_from_list(working_, nas_, batch->files, task_id_, batch->video ? "video" : "photo");
    if (result.status == CopyResult::Status::kStopped) {
      stopped_ = true;
    } else {
      run_.events->row_progress(task_id_, {photos_.bytes, batch->video ? videos_.bytes : 0, copier.bytes_per_second(),
                                           batch->video ? "影片複製完成" : "相片複製完成",
                                           batch->video ? RunEvents::RowPhase::kVideosDone
                                                        : RunEvents::RowPhase::kPhotosDone});
    }
    check_against_cards(*batch, result);
    results_.push_back(std::move(result));
    if (!nas_unchanged()) {
      nas_gone_ = true;
      break;
    }
  }
}

// The copier verified each NAS copy against the working copy; the working
// copy's digest must also be the one the card gave.
void NasStage::check_against_cards(const Batch& batch, const CopyResult& result) {
  size_t against_card = 0, against_working = 0;
  for (const CopiedFile& copy : result.files) {
    if (copy.state != CopiedFile::State::kCopied || copy.digest.empty()) continue;
    const NasFile& file = *batch.by_relative.at(copy.listed);
    const std::string card_digest = card_digest_of(copy.listed, file);
    if (card_digest.empty()) {
      ++against_working;
      if (!file.card_name.empty()) ++against_working_;  // a DNG has no card file
    } else if (copy.digest == card_digest) {
      ++against_card;
      manifests_[file.card_name].push_back({(fs::path(nas_) / copy.placed).string(), card_digest});
    } else {
      remove_bad_copy(copy.placed, file, card_digest, copy.digest);
      bad_copies_.push_back(copy.listed);
    }
  }
  debug(date_ + ": " + std::to_string(against_card) + " NAS copies match the card's digest, " +
        std::to_string(against_working) + " without one match the working copy");
  if (result.status != CopyResult::Status::kStopped) check_kept_copies(batch, result);
}

// A file the transfer found complete on the NAS was not copied by this
// stage: it holds the working copy's bytes, which must also be the card's.
void NasStage::check_kept_copies(const Batch& batch, const CopyResult& result) {
  const std::string& algo = run_.settings.checksum_algo;
  for (const CopiedFile& copy : result.files) {
    if (copy.state != CopiedFile::State::kComplete) continue;
    const NasFile& file = *batch.by_relative.at(copy.listed);
    const std::string card_digest = card_digest_of(copy.listed, file);
    if (card_digest.empty()) continue;
    const std::string kept = (fs::path(nas_) / copy.placed).string();
    // The plan proved its bytes the working copy's by their digest.
    const auto digest = copy.digest.empty() ? IntegrityManager::calculate_hash(kept, algo)
                                            : std::optional<std::string>(copy.digest);
    if (digest && *digest == card_digest) {
      manifests_[file.card_name].push_back({kept, card_digest});
      continue;
    }
    // Not ours to delete: this stage did not write it.
    logger.error("NAS 上已有的檔案與卡片原檔的校驗碼不符，未當作備份: " + drop_invalid_utf8(kept) +
                 " (卡片: " + card_digest + ", NAS: " + (digest ? *digest : "無法讀取") + ")");
    bad_copies_.push_back(copy.listed);
  }
}

// The copy holds what the working disk holds now, not what the card held:
// it was placed by this stage (the copier never places over another file),
// and goes.
void NasStage::remove_bad_copy(const std::string& placed, const NasFile& file, const std::string& card_digest,
                               const std::string& working_digest) {
  const fs::path copy = fs::path(nas_) / placed;
  std::error_code ec;
  fs::remove(copy, ec);
  logger.error(
      "NAS 複本與卡片原檔的校驗碼不符，工作資料夾中的複本可能已損壞: " + drop_invalid_utf8(file.path) +
      " (卡片: " + card_digest + ", 工作資料夾: " + working_digest + ")" +
      (ec ? "；無法刪除 NAS 複本: " + drop_invalid_utf8(copy.string()) : "；已刪除 NAS 複本"));
  debug("removed the NAS copy " + drop_invalid_utf8(copy.string()));
}

void NasStage::settle() {
  std::vector<std::string> failed_files = bad_copies_;
  bool failed = !bad_copies_.empty() || !output_.unreadable_folders.empty();
  for (const CopyResult& result : results_) {
    if (result.status == CopyResult::Status::kFailed) failed = true;
    if (result.status != CopyResult::Status::kStopped) {
      for (const auto& name : result.failed_files()) failed_files.push_back(name);
    }
  }
  if (nas_gone_) {
    return fail("NAS 資料夾在複製過程中已無法存取 (可能已中斷連線)，日期 " + date_ +
                " 的 NAS 備份未完成；工作資料夾中的檔案不受影響: " + drop_invalid_utf8(nas_));
  }
  if (failed) {
    std::string detail = failed_files.empty() ? "傳輸未正常結束"
                                              : std::to_string(failed_files.size()) + " 個檔案未完成 (" +
                                                    name_some(failed_files) + ")";
    if (!output_.unreadable_folders.empty())
      detail += "；無法讀取的資料夾 (" + name_some(output_.unreadable_folders) + ")";
    return fail("NAS 備份失敗 (" + date_ + "): " + detail);
  }
  if (stopped_) {
    run_.events->row_ended(task_id_, RunEvents::RowEnd::kStopped, {});
    return;
  }
  run_.events->row_ended(task_id_, RunEvents::RowEnd::kDone, {});
  logger.success("NAS 備份完成 (" + date_ + ")");
}

void NasStage::fail(const std::string& reason) {
  logger.error(reason);
  run_.events->row_ended(task_id_, RunEvents::RowEnd::kFailed, {reason});
  run_.add_failure(task_id_);
  run_.report.nas_failed(date_);
}

// Like the working folder's: the copies checked against the card, listed
// below the NAS folder; none after a stop or once the NAS folder is gone. A
// copy an earlier manifest there already lists with the same digest is not
// listed again, so a run with nothing new for the NAS writes none.
void NasStage::write_nas_manifests() {
  if (stopped_ || !run_.settings.enable_checksum || !nas_unchanged()) return;
  const std::string& algo = run_.settings.checksum_algo;
  const std::map<std::string, std::string> listed = earlier_digests(nas_, algo);
  for (auto& [card_name, all] : manifests_) {
    std::vector<ManifestEntry> entries;
    for (ManifestEntry& entry : all) {
      const auto name = manifest_name(nas_, entry.path);
      const auto before = name ? listed.find(fs::path(*name).lexically_normal().string()) : listed.end();
      if (before == listed.end() || before->second != entry.digest) entries.push_back(std::move(entry));
    }
    bool failed = false;
    write_manifest(nas_, run_.manifest_stamp, card_name, algo, std::move(entries), &failed);
    if (failed) {
      run_.add_failure("NAS 校驗清單 " + date_);
      run_.report.nas_failed(date_);
    }
  }
  manifests_.clear();
}

}  // namespace quorvel
