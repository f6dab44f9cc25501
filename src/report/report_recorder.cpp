#include "report/report_recorder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/checksum_manifest.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string below(const std::string& path, const std::string& root) {
  const fs::path relative = fs::path(path).lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative.string();
}

int64_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// What became of one listed file, in the report's terms.
void take_outcome(ReportFile& file, const CopiedFile& copied, const std::string& target_root) {
  if (copied.size >= 0) file.size = copied.size;
  const std::string copy = copied.placed.empty() ? "" : (fs::path(target_root) / copied.placed).string();
  switch (copied.state) {
    case CopiedFile::State::kCopied:
      file.state = ReportFile::State::kCopied;
      file.copy = copy;
      break;
    case CopiedFile::State::kComplete:
      file.state = ReportFile::State::kPresent;
      file.copy = copy;
      break;
    case CopiedFile::State::kStopped:
      file.state = ReportFile::State::kStopped;
      break;
    case CopiedFile::State::kKeptUnverified:
      file.state = ReportFile::State::kFailed;
      file.reason = "卡片在校驗前已移除，未校驗的複本另存為 " + copied.placed;
      break;
    case CopiedFile::State::kFailed:
      file.state = ReportFile::State::kFailed;
      file.reason = copied.reason.empty() ? "未完成備份" : copied.reason;
      break;
  }
}

CardReport::Result card_result(const CardReport& card, RunReport::Result run_result) {
  if (!card.problems.empty() || tally(card, ReportFile::State::kFailed).files > 0)
    return CardReport::Result::kFailed;
  const bool cut = tally(card, ReportFile::State::kStopped).files > 0;
  const bool unreached = tally(card, ReportFile::State::kNotReached).files > 0;
  if (cut || (unreached && run_result == RunReport::Result::kStopped)) return CardReport::Result::kStopped;
  // Selected files no transfer reached, and no stop to explain it.
  if (unreached) return CardReport::Result::kFailed;
  return CardReport::Result::kDone;
}

// Why a file no transfer finished is not in the target, in a person's words:
// what ended its card's work, or the stop.
void explain_unfinished(ReportFile& file, const CardReport& card, RunReport::Result run_result) {
  if (!file.reason.empty()) return;
  const bool stop = run_result == RunReport::Result::kStopped;
  if (file.state == ReportFile::State::kStopped) file.reason = "備份已停止，複製未完成";
  if (file.state != ReportFile::State::kNotReached) return;
  if (!card.problems.empty()) file.reason = "未複製：" + card.problems.front();
  else file.reason = stop ? "備份已停止，未開始複製" : "未複製";
}

// The folders that hold the card's copies now, in the order its files come:
// a re-sort moves photos into other date folders, keeping their path below
// the card's folder.
std::vector<std::string> folders_holding(const CardReport& card) {
  std::vector<std::string> folders;
  for (const ReportFile& file : card.files) {
    if (file.copy.empty()) continue;
    fs::path folder = file.copy;
    const fs::path name = file.name;
    for (auto part = name.begin(); part != name.end() && folder.has_relative_path(); ++part)
      folder = folder.parent_path();
    if (std::find(folders.begin(), folders.end(), folder.string()) == folders.end())
      folders.push_back(folder.string());
  }
  return folders;
}

}  // namespace

void ReportRecorder::start(const RunSettings& settings, std::chrono::system_clock::time_point started) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  started_ = started;
}

ReportRecorder::Card* ReportRecorder::card_at(const std::string& mount_point) {
  for (Card& card : cards_) {
    if (card.report.mount_point == mount_point) return &card;
  }
  cards_.push_back({});
  cards_.back().report.mount_point = mount_point;
  cards_.back().report.task_id = fs::path(mount_point).filename().string();
  return &cards_.back();
}

void ReportRecorder::cards_found(const std::vector<SDCard>& cards) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SDCard& sd : cards) {
    CardReport& card = card_at(sd.mount_point)->report;
    card.volume_name = sd.volume_name;
    card.serial = sd.sn.value_or("");
    card.port = sd.port_id;
    card.link = sd.conn_info.value_or("");
    card.date = sd.date.value_or("");
  }
}

void ReportRecorder::card_selected(const std::string& mount_point, const std::string& date,
                                   const std::string& serial_folder, const std::vector<std::string>& folders,
                                   const std::vector<std::string>& photos,
                                   const std::vector<std::string>& videos) {
  std::vector<ReportFile> files;
  files.reserve(photos.size() + videos.size());
  for (const auto* list : {&photos, &videos}) {
    for (const std::string& path : *list) {
      ReportFile file;
      file.name = below(path, mount_point);
      file.size = size_of(path);
      file.video = list == &videos;
      files.push_back(std::move(file));
    }
  }
  // By name, photos before videos: the order a person looks for a file in.
  std::stable_sort(files.begin(), files.end(), [](const ReportFile& a, const ReportFile& b) {
    return a.video != b.video ? b.video : a.name < b.name;
  });
  std::lock_guard<std::mutex> lock(mutex_);
  Card& card = *card_at(mount_point);
  card.report.date = date;
  card.report.serial_folder = serial_folder;
  card.report.folders = folders;
  card.report.files = std::move(files);
  card.by_name.clear();
  for (size_t i = 0; i < card.report.files.size(); ++i) card.by_name[card.report.files[i].name] = i;
}

void ReportRecorder::card_transfer(const std::string& mount_point, const std::string& target_root,
                                   const CopyResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  Card& card = *card_at(mount_point);
  card.report.transferred = true;
  for (const CopiedFile& copied : result.files) {
    auto at = card.by_name.find(copied.listed);
    if (at == card.by_name.end()) {
      ReportFile file;
      file.name = copied.listed;
      at = card.by_name.emplace(copied.listed, card.report.files.size()).first;
      card.report.files.push_back(std::move(file));
    }
    take_outcome(card.report.files[at->second], copied, target_root);
  }
}

void ReportRecorder::card_failed(const std::string& mount_point, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string>& problems = card_at(mount_point)->report.problems;
  if (std::find(problems.begin(), problems.end(), reason) == problems.end()) problems.push_back(reason);
}

void ReportRecorder::card_ended(const std::string& mount_point, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  card_at(mount_point)->report.seconds = seconds;
}

void ReportRecorder::manifests_written(const std::string& date,
                                       const std::map<std::string, std::string>& by_card_folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Card& card : cards_) {
    if (card.report.date != date) continue;
    auto manifest = by_card_folder.find(card.report.serial_folder);
    if (manifest != by_card_folder.end() && !manifest->second.empty())
      card.report.manifest = manifest->second;
  }
}

void ReportRecorder::nas_ran(const std::string& date, size_t files) {
  std::lock_guard<std::mutex> lock(mutex_);
  nas_ran_[date] = files;
}

void ReportRecorder::nas_failed(const std::string& date) {
  std::lock_guard<std::mutex> lock(mutex_);
  nas_failed_.insert(date);
}

void ReportRecorder::line_logged(const LogRecord& record) {
  if (record.level != "WARNING" && record.level != "ERROR") return;
  std::lock_guard<std::mutex> lock(mutex_);
  (record.level == "ERROR" ? errors_ : warnings_).push_back(record.message);
}

RunReport ReportRecorder::finish(RunReport::Result result, std::chrono::system_clock::time_point ended,
                                 const std::vector<std::string>& failures, const Moves& moves) const {
  RunReport report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report.settings = settings_;
    report.started = started_;
    for (const Card& card : cards_) report.cards.push_back(card.report);
    report.errors = errors_;
    report.warnings = warnings_;
    if (!settings_.nas_folder.empty()) {
      std::vector<std::string> dates;
      for (const Card& card : cards_) {
        const std::string& date = card.report.date;
        if (!date.empty() && std::find(dates.begin(), dates.end(), date) == dates.end())
          dates.push_back(date);
      }
      for (const std::string& date : dates) {
        NasReport nas{date};
        auto ran = nas_ran_.find(date);
        if (ran != nas_ran_.end()) {
          nas.files = ran->second;
          const bool failed = nas_failed_.count(date) > 0;
          nas.result = failed                                  ? NasReport::Result::kFailed
                       : result == RunReport::Result::kStopped ? NasReport::Result::kStopped
                                                               : NasReport::Result::kDone;
        }
        report.nas.push_back(std::move(nas));
      }
    }
  }
  report.ended = ended;
  report.result = result;
  report.failures = failures;
  for (CardReport& card : report.cards) {
    std::vector<ManifestEntry> places;
    for (const ReportFile& file : card.files) places.push_back({file.copy, ""});
    follow_moves(places, moves);
    for (size_t i = 0; i < card.files.size(); ++i) {
      if (!card.files[i].copy.empty()) card.files[i].copy = places[i].path;
    }
    card.folders = folders_holding(card);
    card.result = card_result(card, result);
    for (ReportFile& file : card.files) explain_unfinished(file, card, result);
  }
  return report;
}

ReportLogTap::ReportLogTap(ReportRecorder& recorder)
    : listener_id_(
          logger.add_listener([&recorder](const LogRecord& record) { recorder.line_logged(record); })) {}

ReportLogTap::~ReportLogTap() { logger.remove_listener(listener_id_); }

}  // namespace quorvel
