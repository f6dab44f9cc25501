#include "core/copier.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/copier_registry.h"
#include "core/copier_transfer.h"
#include "core/copy_verifier.h"
#include "core/log_names.h"
#include "core/name_case.h"
#include "core/checksum_manifest.h"
#include "core/listed_copies.h"
#include "core/rsync_output.h"
#include "core/staging_area.h"
#include "core/transfer_plan.h"
#include "utils/file_utils.h"
#include "utils/logger.h"
#include "utils/process_run.h"
#include "utils/text_utils.h"
#include "utils/tool_errors.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The list file rsync reads the paths from: private (mode 0600), made anew
// at `path`, and removed in every case.
class ListFile {
 public:
  ListFile(std::string path, const std::string& text) : path_(std::move(path)) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create the list file");
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "cannot write the list file");
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~ListFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// rsync parses a leading "-" as an option and "name:" as a remote host; an
// absolute path is neither.
std::string as_root_argument(const std::string& root) {
  std::string path = fs::absolute(fs::path(root)).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? path : path + "/";
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// How long a killed rsync gets to end. One that has not ended by then is
// held in the kernel by a read of a card that stopped answering, which no
// signal interrupts: it is left to a thread of its own, never waited for on
// the run's way to its end.
constexpr auto kKilledRsyncGrace = std::chrono::milliseconds(500);

// rsync on the list, writing into the staging folder.
std::vector<std::string> rsync_arguments(const std::string& list_path, const std::string& source_root,
                                         const std::string& staging_path,
                                         const std::vector<std::string>& rsync_options,
                                         const std::vector<std::string>& digest_options) {
  std::vector<std::string> argv{"rsync", "--files-from", list_path, as_root_argument(source_root),
                                as_root_argument(staging_path)};
  for (const std::string& option : rsync_options) argv.push_back(option);
  for (const std::string& option : digest_options) argv.push_back(option);
  return argv;
}

// How rsync runs: its error output merged into what we read, every line to
// the transfer, a stop that ends it with the processes it started (the
// runner's way), and once its output has ended 10 s to exit, then killed and
// 5 s more; after a stop, only the grace.
RunOptions rsync_run_options(const std::atomic<bool>* stop) {
  RunOptions run;
  // Progress and speeds are read as rsync prints them in the C locale.
  run.spawn.locale = SpawnOptions::Locale::kCNumbers;
  run.stop = stop;
  run.exit_grace = std::chrono::seconds(10);
  run.kill_grace = std::chrono::seconds(5);
  run.stop_grace = kKilledRsyncGrace;
  return run;
}

// What a transfer learnt of its files, by listed name.
struct TransferFacts {
  std::map<std::string, FileOutcome> outcomes;
  std::map<std::string, Transfer::Placement> placements;
  std::map<std::string, std::string> kept;  // copies kept though the card went before they verified
  bool stopped = false;
  bool target_lost = false;  // the target's disk went: the run names it, not each file
};

// The file a killed rsync was writing, in its staging folder (never a file
// of an earlier backup); the rest of that folder goes with the transfer.
void remove_unfinished(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return;
  std::error_code remove_error;
  if (fs::remove(path, remove_error)) {
    logger.warning("已刪除不完整檔案: " + fs::path(path).filename().string());
  } else {
    logger.error("刪除失敗 " + path + ": " + remove_error.message());
  }
}

// A copy that arrived whole but could not be verified because the card can
// no longer give the file (pulled, damaged) may be the only one left: it is
// kept beside the photo's name with kUnverifiedSuffix, which no later step
// takes for a photo. A copy whose digest differed from the card's is not
// known to be wrong (the card's read may be the bad one) but must never pass
// for a good copy either: it is kept with kDiffersSuffix.
// Returns where each kept copy went, by listed name.
std::map<std::string, std::string> keep_copies_the_card_lost(const TransferPlan& plan,
                                                             const std::map<std::string, FileOutcome>& outcomes,
                                                             StagingArea& staging) {
  std::map<std::string, std::string> kept;
  for (const PlannedFile& file : plan.files) {
    if (file.state != PlannedFile::State::kToCopy) continue;
    auto outcome = outcomes.find(file.relative);
    if (outcome != outcomes.end() && outcome->second == FileOutcome::kPlaced) continue;
    const bool differs = outcome != outcomes.end() && outcome->second == FileOutcome::kDiffers;
    struct stat source {};
    struct stat copy {};
    const std::string staged = staging.staged(file.relative);
    if (::stat(file.source_path.c_str(), &source) == 0 || ::stat(staged.c_str(), &copy) != 0 ||
        copy.st_size != file.size || copy.st_mtime != file.mtime) {
      continue;
    }
    std::string error;
    const std::string name = file.target_name + (differs ? kDiffersSuffix : kUnverifiedSuffix);
    if (auto placed = staging.place(file.relative, name, error)) {
      logger.error(std::string(differs ? "卡片已無法讀取，保留校驗值與卡片不符的複本: " : "卡片已無法讀取，保留未校驗的複本: ") +
                   drop_invalid_utf8(placed->name));
      kept[file.relative] = placed->name;
    }
  }
  return kept;
}

// A copy an earlier run kept unverified beside a name that now holds a
// verified copy: it goes when its bytes are the same, and is kept, with a
// WARNING, when they are not.
void settle_marked_copies(const std::string& target_root, const std::vector<CopiedFile>& files) {
  for (const CopiedFile& file : files) {
    const bool verified = (file.state == CopiedFile::State::kCopied && !file.digest.empty()) ||
                          file.state == CopiedFile::State::kComplete;
    if (!verified) continue;
    const std::string copy = (fs::path(target_root) / file.placed).string();
    for (const std::string& name : std::set<std::string>{file.listed, file.placed}) {
      const std::string marked = (fs::path(target_root) / (name + kUnverifiedSuffix)).string();
      struct stat st {};
      if (::lstat(marked.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::error_code ec;
      if (same_bytes(marked, copy) && fs::remove(marked, ec)) {
        logger.info("已校驗的複本與先前保留的未校驗複本相同，已刪除未校驗複本: " + drop_invalid_utf8(marked));
      } else {
        logger.warning("先前保留的未校驗複本與已校驗的複本內容不同，予以保留: " + drop_invalid_utf8(marked));
      }
    }
  }
}

// What the transfer knows of one file that was to be copied.
CopiedFile account_for_copy(const PlannedFile& file, const TransferFacts& facts) {
  CopiedFile entry{file.relative, "", CopiedFile::State::kFailed, "", "", file.size};
  auto outcome = facts.outcomes.find(file.relative);
  auto kept = facts.kept.find(file.relative);
  if (outcome != facts.outcomes.end() && outcome->second == FileOutcome::kPlaced) {
    const Transfer::Placement& placement = facts.placements.at(file.relative);
    entry.state = CopiedFile::State::kCopied;
    entry.placed = placement.name;
    entry.digest = placement.digest;
  } else if (kept != facts.kept.end()) {
    entry.state = CopiedFile::State::kKeptUnverified;
    entry.placed = kept->second;
  } else if (outcome == facts.outcomes.end()) {
    if (facts.stopped) {
      entry.state = CopiedFile::State::kStopped;
    } else {
      entry.reason = "未完成複製";
    }
  } else if (outcome->second == FileOutcome::kUnverified) {
    entry.state = CopiedFile::State::kStopped;
  } else {
    entry.reason = outcome->second == FileOutcome::kDiffers    ? "複本與卡片的校驗碼不符"
                   : outcome->second == FileOutcome::kCardLost   ? "卡片已無法讀取，未能校驗"
                   : outcome->second == FileOutcome::kTargetLost ? "工作目錄已無法存取"
                                                                 : "無法校驗";
  }
  return entry;
}

// One entry per listed file, in list order.
std::vector<CopiedFile> account_for_all(const TransferPlan& plan, const TransferFacts& facts) {
  std::vector<CopiedFile> entries;
  for (const PlannedFile& file : plan.files) {
    switch (file.state) {
      case PlannedFile::State::kRefused:
        entries.push_back({file.relative, "", CopiedFile::State::kFailed, "名稱含換行字元", "", file.size});
        break;
      case PlannedFile::State::kComplete:
        entries.push_back(
            {file.relative, file.target_name, CopiedFile::State::kComplete, "", file.digest, file.size});
        break;
      case PlannedFile::State::kToCopy:
        entries.push_back(account_for_copy(file, facts));
        break;
    }
  }
  return entries;
}

// Whether an rsync message tells of a full disk: rsync ends a system
// error's message with its number, which for ENOSPC is 28 on Linux and
// macOS alike, whatever language the text is in.
bool tells_of_a_full_disk(const std::string& line) {
  const std::string number = " (" + std::to_string(ENOSPC) + ")";
  return line.find("No space left on device") != std::string::npos ||
         (line.size() >= number.size() && line.compare(line.size() - number.size(), number.size(), number) == 0);
}

// Why rsync failed, in words a person reads: what its exit status means and
// the cause its messages name.
std::string rsync_failure_text(const CopyResult& result) {
  std::string text = "rsync 異常結束";
  if (!result.error.empty()) {
    text = result.rsync_started ? result.error : "無法執行 rsync";
  } else if (result.exit_status) {
    // The status as a number too: it is what rsync's own manual lists.
    text = rsync_exit_meaning(*result.exit_status);
    if (text.find("結束碼") == std::string::npos) text += " (結束碼 " + std::to_string(*result.exit_status) + ")";
  }
  const std::string cause = cause_of_tool_error(result.error_lines);
  if (!cause.empty()) text += "：" + cause;
  return text;
}

// Why the transfer could not start (its staging folder or rsync itself), in
// words a person reads; the system's own words go to a debug line.
std::string start_failure_text(const std::string& what) {
  const std::string cause = cause_of_tool_error(what);
  if (what.rfind("rsync: ", 0) == 0 && cause == "找不到檔案或資料夾") return "找不到 rsync 程式";
  return cause.empty() ? "原因不明 (詳見除錯訊息)" : cause;
}

// Sorts every listed file into complete, failed or missing and decides the
// transfer's status.
// rsync ended well yet never named `unlisted` of the files it was asked to
// copy, so they could not be checked: its file lines were switched off or
// some files skipped (-q, --info=…, --max-size, --exclude…), most likely by
// an option typed into the settings. Said once per run.
void hint_at_rsync_options(size_t unlisted, std::atomic<bool>& told) {
  if (unlisted == 0 || told.exchange(true)) return;
  logger.error("rsync 沒有列出 " + std::to_string(unlisted) +
               " 個要它傳輸的檔案，無法校驗：請檢查設定中的 rsync 選項 (例如 -q、--no-progress、--info、--max-size、--exclude)");
}

void settle(const TransferPlan& plan, const TransferFacts& facts, const std::string& task_id, CopyResult& result,
            std::atomic<bool>& unlisted_told) {
  result.files = account_for_all(plan, facts);
  const std::map<std::string, FileOutcome>& outcomes = facts.outcomes;
  size_t unlisted = 0;
  for (const PlannedFile& file : plan.files) {
    if (file.state == PlannedFile::State::kComplete) continue;
    auto outcome = outcomes.find(file.relative);
    if (outcome == outcomes.end()) {
      result.missing_files.push_back(file.relative);
      if (file.state == PlannedFile::State::kToCopy) ++unlisted;
    } else if (outcome->second == FileOutcome::kMismatched || outcome->second == FileOutcome::kDiffers) {
      result.mismatched_files.push_back(file.relative);
    } else if (outcome->second == FileOutcome::kUnverified) {
      result.unverified_files.push_back(file.relative);
      result.missing_files.push_back(file.relative);
    } else if (outcome->second == FileOutcome::kCardLost || outcome->second == FileOutcome::kTargetLost) {
      result.missing_files.push_back(file.relative);  // not backed up; nothing says its copy is bad
    }
  }
  if (result.status == CopyResult::Status::kStopped) return;
  const bool rsync_failed =
      !result.error.empty() || (plan.to_copy > 0 && (!result.exit_status || *result.exit_status != 0));
  if (facts.target_lost && (rsync_failed || !result.failed_files().empty())) {
    // Nothing more to say per transfer: the lost folder is named once.
    logger.varnick_debug("CORE", "target lost (" + task_id + "): " + std::to_string(result.failed_files().size()) +
                                     " files not backed up");
    result.status = CopyResult::Status::kFailed;
    return;
  }
  if (rsync_failed && std::any_of(result.error_lines.begin(), result.error_lines.end(), tells_of_a_full_disk)) {
    logger.error("目標磁碟已滿，部分檔案未能寫入 (" + task_id + ")");
  }
  if (rsync_failed) {
    log_tool_words("rsync", join_lines(result.error_lines));
    logger.error("rsync 傳輸失敗 (" + task_id + "): " + rsync_failure_text(result));
  }
  if (!result.mismatched_files.empty()) {
    logger.error("校驗失敗的檔案 (" + task_id + "): " + std::to_string(result.mismatched_files.size()) +
                 " 個");
  }
  if (!result.missing_files.empty()) {
    logger.error("未能完成備份的檔案 (" + task_id + "): " + std::to_string(result.missing_files.size()) +
                 " 個 (" + name_some(result.missing_files) + ")");
    if (!rsync_failed) hint_at_rsync_options(unlisted, unlisted_told);
  }
  if (rsync_failed || !result.failed_files().empty()) result.status = CopyResult::Status::kFailed;
}

// The files in lists for transfers one after the other: rsync writes a
// list's files into one staging folder under their listed names, and on a
// target that compares names without case, IMG_0001.JPG and img_0001.jpg
// would be one file there. Each such later name goes into a later round,
// planned once the earlier ones are placed (so beside them, under a free
// name). One round when no two names fold alike.
std::vector<std::vector<std::string>> case_rounds(const std::string& source_root, const std::string& target_root,
                                                  const std::vector<std::string>& file_list) {
  std::vector<std::set<std::string>> names;
  std::vector<std::vector<std::string>> rounds;
  for (const std::string& file : file_list) {
    const std::string folded = fold_case(relative_entry(file, source_root));
    size_t round = 0;
    while (round < names.size() && names[round].count(folded)) ++round;
    if (round == names.size()) {
      names.emplace_back();
      rounds.emplace_back();
    }
    names[round].insert(folded);
    rounds[round].push_back(file);
  }
  if (rounds.size() <= 1) return rounds;
  std::error_code ec;
  fs::create_directories(target_root, ec);
  if (!names_ignore_case(target_root)) return {file_list};
  return rounds;
}

CopyResult::Status worse(CopyResult::Status a, CopyResult::Status b) {
  using Status = CopyResult::Status;
  if (a == Status::kFailed || b == Status::kFailed) return Status::kFailed;
  return a == Status::kStopped || b == Status::kStopped ? Status::kStopped : Status::kSuccess;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// One result for the rounds of one list.
CopyResult merge_results(CopyResult into, const CopyResult& later) {
  into.status = worse(into.status, later.status);
  into.completed_bytes += later.completed_bytes;
  if (later.exit_status && (!into.exit_status || *into.exit_status == 0)) into.exit_status = later.exit_status;
  append(into.error_lines, later.error_lines);
  append(into.files, later.files);
  append(into.mismatched_files, later.mismatched_files);
  append(into.missing_files, later.missing_files);
  append(into.unverified_files, later.unverified_files);
  append(into.verified_files, later.verified_files);
  if (!later.error.empty()) into.error += (into.error.empty() ? "" : "; ") + later.error;
  return into;
}

CopyResult in_list_order(CopyResult result, const std::vector<std::string>& order) {
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < order.size(); ++i) index.emplace(order[i], i);
  std::stable_sort(result.files.begin(), result.files.end(), [&](const CopiedFile& a, const CopiedFile& b) {
    return index[a.listed] < index[b.listed];
  });
  return result;
}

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

Copier::Copier(std::string task_name, RunSettings settings, RunEvents& events)
    : task_name_(std::move(task_name)), settings_(std::move(settings)), events_(events) {}

std::string Copier::current_speed() const {
  std::lock_guard<std::mutex> guard(speed_mutex_);
  return current_speed_;
}

double Copier::bytes_per_second() const {
  const std::string speed = current_speed();
  return speed == kNoSpeedYet ? -1.0 : parse_speed(speed) * 1024.0 * 1024.0;
}

void Copier::set_speed(const std::string& speed) {
  std::lock_guard<std::mutex> guard(speed_mutex_);
  current_speed_ = speed;
}

void Copier::stop_with(std::shared_ptr<const std::atomic<bool>> run_stop) { run_stop_ = std::move(run_stop); }

void Copier::warn_card_cache_kept(const std::string& card) {
  std::lock_guard<std::mutex> guard(cache_kept_mutex_);
  if (cache_kept_cards_.insert(card).second) {
    logger.warning("無法繞過快取重新讀取卡片 " + card + "，此卡以傳輸時的校驗值核對");
  }
}

void Copier::set_before_verify_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  before_verify_ = std::move(hook);
}

void Copier::set_before_card_read_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  before_card_read_ = std::move(hook);
}

std::function<void(const std::string&)> Copier::before_card_read_hook() {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  return before_card_read_;
}

void Copier::set_planning_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  planning_ = std::move(hook);
}

void Copier::set_rsync_start_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  rsync_start_ = std::move(hook);
}

int64_t Copier::_parse_bytes_str(const std::string& text) { return parse_rsync_bytes(text); }

// Everything one transfer owns from its start to its result. Heap-held, so
// the transfer and the verifier can keep pointing into it while the caller
// moves its PendingCopy.
struct PendingCopy::State {
  std::string task_id;
  std::string target_root;
  // The run's: whether it has said that rsync left files unlisted.
  std::shared_ptr<std::atomic<bool>> unlisted_told = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TransferRegistration> registration;  // kill_all's way to this transfer
  // Earlier rounds of the same list (names that differ only in case on a
  // target that does not tell them apart), and the list's order.
  std::optional<CopyResult> earlier;
  std::vector<std::string> order;
  TransferPlan plan;
  std::optional<StagingArea> staging;
  std::optional<ListFile> list;
  std::unique_ptr<Transfer> transfer;
  std::unique_ptr<CopyVerifier> verifier;  // ends (its threads joined) before the transfer goes
  CopyResult result;
  bool settled = false;
  bool rsync_stuck = false;  // rsync did not end when killed: left to a reaper
  std::function<bool()> target_lost;  // the copier's, may be empty

  std::mutex cut_mutex;  // guards cut and cut_names, written by kill_all's thread
  bool cut = false;
  std::vector<std::string> cut_names;

  // After rsync has ended: lets a stop cut the verification short. False
  // when a stop has come already (the caller cuts it itself).
  bool let_a_stop_cut_the_verification() {
    return registration->set_cut([this] {
      std::vector<std::string> dropped = verifier->cancel();
      std::lock_guard<std::mutex> guard(cut_mutex);
      cut = true;
      cut_names.insert(cut_names.end(), dropped.begin(), dropped.end());
    });
  }

  void fail_for_reads_left(const CopyVerifier::Abandoned& abandoned);

  // Waits for the verification, then sorts every listed file into complete,
  // failed or missing while the staging folder still holds what did not
  // make it, and removes that folder.
  void settle_all() {
    CopyVerifier::Abandoned abandoned;
    if (verifier) {
      verifier->finish();
      registration->clear_cut();
      abandoned = verifier->abandoned();
      std::lock_guard<std::mutex> guard(cut_mutex);
      if (cut) {
        transfer->mark_unverified(cut_names);
        result.status = CopyResult::Status::kStopped;
      }
    }
    TransferFacts facts;
    facts.stopped = result.status == CopyResult::Status::kStopped;
    facts.target_lost = target_lost && target_lost();
    if (transfer) {
      result.completed_bytes = transfer->completed_bytes();
      result.error_lines = transfer->error_lines();
      result.verified_files = transfer->verified_copies();
      facts.outcomes = transfer->outcomes();
      facts.placements = transfer->placements();
      // A card that stopped answering would hold this look up too.
      if (abandoned.empty() && !rsync_stuck) facts.kept = keep_copies_the_card_lost(plan, facts.outcomes, *staging);
    }
    settle(plan, facts, task_id, result, *unlisted_told);
    if (!abandoned.empty()) fail_for_reads_left(abandoned);
    settle_marked_copies(target_root, result.files);
    verifier.reset();
    transfer.reset();
    staging.reset();
    list.reset();
    registration.reset();
    settled = true;
  }
};

// A read that never came back was left to its thread when the stop came:
// the transfer cannot vouch for what it was reading.
void PendingCopy::State::fail_for_reads_left(const CopyVerifier::Abandoned& abandoned) {
  std::string what;
  if (!abandoned.card_reads.empty()) what = "讀取卡片沒有回應 (" + name_some(abandoned.card_reads) + ")";
  if (!abandoned.other_reads.empty()) {
    what += std::string(what.empty() ? "" : "；") + "讀取複本沒有回應 (" + name_some(abandoned.other_reads) + ")";
  }
  logger.error("停止時仍有讀取未完成，已放棄等待 (" + task_id + "): " + what);
  result.error = what;
  result.status = CopyResult::Status::kFailed;
}

PendingCopy::PendingCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingCopy::PendingCopy(PendingCopy&&) noexcept = default;
PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
  if (this != &other) {
    finish();
    state_ = std::move(other.state_);
  }
  return *this;
}
PendingCopy::~PendingCopy() { finish(); }

void PendingCopy::show_checking() {
  if (state_ && !state_->settled && state_->transfer) state_->transfer->show_checking();
}

CopyResult PendingCopy::finish() {
  if (!state_) return CopyResult{};
  if (!state_->settled) state_->settle_all();
  if (state_->earlier) {
    state_->result = in_list_order(merge_results(std::move(*state_->earlier), state_->result), state_->order);
    state_->earlier.reset();
  }
  return state_->result;
}

CopyResult Copier::copy_files_from_list(const std::string& source_root, const std::string& target_root,
                                        const std::vector<std::string>& file_list, const std::string& task_id,
                                        const std::string& file_type) {
  PendingCopy pending = start_copy(source_root, target_root, file_list, task_id, file_type);
  pending.show_checking();
  return pending.finish();
}

PendingCopy Copier::start_copy(const std::string& source_root, const std::string& target_root,
                               const std::vector<std::string>& file_list, const std::string& task_id,
                               const std::string& file_type) {
  const auto rounds = case_rounds(source_root, target_root, file_list);
  if (rounds.size() <= 1) return start_round(source_root, target_root, file_list, task_id, file_type);
  std::optional<CopyResult> earlier;
  for (size_t i = 0; i + 1 < rounds.size(); ++i) {
    CopyResult result = start_round(source_root, target_root, rounds[i], task_id, file_type).finish();
    earlier = earlier ? merge_results(std::move(*earlier), result) : result;
  }
  PendingCopy last = earlier->status == CopyResult::Status::kStopped
                         ? PendingCopy(stopped_state(source_root, rounds.back(), task_id))
                         : start_round(source_root, target_root, rounds.back(), task_id, file_type);
  last.state_->earlier = std::move(earlier);
  for (const std::string& file : file_list) last.state_->order.push_back(relative_entry(file, source_root));
  return last;
}

std::unique_ptr<PendingCopy::State> Copier::stopped_state(const std::string& source_root,
                                                          const std::vector<std::string>& file_list,
                                                          const std::string& task_id) {
  auto state = std::make_unique<PendingCopy::State>();
  state->task_id = task_id;
  state->result.status = CopyResult::Status::kStopped;
  for (const std::string& file : file_list) {
    state->result.files.push_back({relative_entry(file, source_root), "", CopiedFile::State::kStopped});
  }
  state->settled = true;
  return state;
}

namespace {

bool below_or_at(const std::string& folder, const std::string& path) {
  return !folder.empty() && manifest_name(folder, path).has_value();
}

// The folder whose checksums/ lists the copies in `target_root`: the working
// folder or the NAS folder it lies in (the deeper one, should one hold the
// other); empty when in neither.
std::string manifests_root(const RunSettings& settings, const std::string& target_root) {
  std::string root;
  for (const std::string& folder : {settings.working_folder, settings.nas_folder}) {
    if (below_or_at(folder, target_root) && folder.size() > root.size()) root = folder;
  }
  return root;
}

}  // namespace

PendingCopy Copier::start_round(const std::string& source_root, const std::string& target_root,
                                const std::vector<std::string>& file_list, const std::string& task_id,
                                const std::string& file_type) {
  auto state = std::make_unique<PendingCopy::State>();
  state->task_id = task_id;
  state->target_root = target_root;
  state->target_lost = target_lost_;
  state->unlisted_told = rsync_digests_.unlisted_told;
  if (file_list.empty()) {
    state->settled = true;
    return PendingCopy(std::move(state));
  }
  // Registered before anything is planned: a stop from here on reaches it.
  state->registration = TransferRegistration::enter(run_stop_.get());
  if (!state->registration) return PendingCopy(stopped_state(source_root, file_list, task_id));
  if (auto hook = planning_hook()) hook();
  ListedCopies listed(manifests_root(settings_, target_root));
  DamageCheck damage;
  damage.against_working_copy = below_or_at(settings_.working_folder, source_root);
  damage.listed = &listed;
  state->plan = plan_transfer(source_root, target_root, file_list, settings_.checksum_algo,
                              state->registration->stop_flag(), damage);
  remove_rsync_leftovers(target_root, state->plan);
  if (state->registration->stopped()) {
    state->result.status = CopyResult::Status::kStopped;
  } else if (state->plan.to_copy > 0) {
    run_rsync(*state, source_root, target_root, file_type != "video");
  }
  return PendingCopy(std::move(state));
}

// Runs rsync over the files to copy, into a staging folder of the target,
// to its end; the verification goes on beside it and after it.
void Copier::run_rsync(PendingCopy::State& state, const std::string& source_root,
                       const std::string& target_root, bool is_photo) {
  std::vector<std::string> argv;
  try {
    state.staging.emplace(target_root);
    state.list.emplace(state.staging->list_path(), state.plan.list_text);
    argv = rsync_arguments(state.list->path(), source_root, state.staging->path(), settings_.rsync_options,
                           settings_.enable_checksum ? rsync_digests_.arguments(settings_.checksum_algo)
                                                     : std::vector<std::string>{});
  } catch (const std::exception& e) {
    fail_to_start(state, e.what());
    return;
  }
  RunOptions run = rsync_run_options(state.registration->stop_flag());
  run.on_start = [&](ChildProcess& rsync) {
    state.result.rsync_started = true;
    start_checking(state, source_root, target_root, is_photo);
    // A stop between rsync's start and here finds no process yet: the
    // registration refuses it, and rsync ends at once.
    if (!state.registration->attach(rsync)) end_process_tree(rsync);
  };
  run.on_line = [&](const std::string& line) {
    const std::string piece = drop_invalid_utf8(line);
    if (!piece.empty()) state.transfer->handle_piece(piece);
  };
  run.on_output_end = [&] { state.transfer->output_ended(); };
  // From here no stop signals rsync's id: it is reaped, or owned by its
  // reaper until it is.
  run.on_finish = [&] { state.registration->detach(); };
  if (auto hook = rsync_start_hook()) hook();
  const ProcessResult rsync = run_process(argv, run);
  if (rsync.outcome == ProcessResult::Outcome::kStartFailed) return fail_to_start(state, rsync.error);
  if (!state.transfer) {
    // A stop came while the staging folder was made: rsync never started,
    // and the transfer is stopped as one stopped while it was planned.
    state.result.status = CopyResult::Status::kStopped;
    return;
  }
  settle_rsync(state, rsync);
}

void Copier::fail_to_start(PendingCopy::State& state, const std::string& error) {
  log_tool_words("rsync", error);
  logger.error("rsync 傳輸無法開始 (" + state.task_id + "): " + start_failure_text(error));
  state.result.status = CopyResult::Status::kFailed;
  state.result.error = error;
}

// rsync has started: its output goes to a transfer, whose copies a verifier
// checks as they land.
void Copier::start_checking(PendingCopy::State& state, const std::string& source_root,
                            const std::string& target_root, bool is_photo) {
  state.transfer = std::make_unique<Transfer>(*this, state.plan, *state.staging, source_root, target_root,
                                              state.task_id, is_photo);
  Transfer& transfer = *state.transfer;
  state.verifier = std::make_unique<CopyVerifier>(
      settings_.checksum_algo,
      [&transfer](const VerifyJob& job, const VerifyOutcome& outcome) { transfer.on_checked(job, outcome); },
      CopyVerifier::Hooks{.before_hash = before_verify_hook(),
                          .before_card_read = before_card_read_hook(),
                          .card_cache_kept = [this](const std::string& card) { warn_card_cache_kept(card); }});
  state.verifier->set_checked_listener([&transfer](int64_t bytes) { transfer.on_checked_bytes(bytes); });
  transfer.set_verifier(state.verifier.get());
}

// rsync has ended, or was left to its reaper.
void Copier::settle_rsync(PendingCopy::State& state, const ProcessResult& rsync) {
  if (rsync.outcome == ProcessResult::Outcome::kReadFailed) {
    logger.error("Rsync Error: " + rsync.error);
    state.result.error = "無法讀取 rsync 的輸出";
  }
  if (rsync.reaped) state.result.exit_status = rsync.exit_status;
  const bool stopped = !state.let_a_stop_cut_the_verification();
  state.verifier->writer_ended();
  if (!rsync.reaped) {
    state.rsync_stuck = true;
    logger.error("rsync 已終止卻未結束 (可能卡在讀取卡片 " + state.task_id + ")，已放棄等待 PID " + std::to_string(rsync.pid) +
                 (rsync.output_ended ? "" : "；其輸出未結束"));
    state.result.error = stopped ? "傳輸已停止，但卡片沒有回應，rsync 無法結束" : "卡片沒有回應，傳輸已中止";
  }
  if (stopped) {
    logger.varnick_debug("CORE", "已終止程序 PID " + std::to_string(rsync.pid));
    remove_unfinished(state.transfer->active_target());
    state.transfer->mark_unverified(state.verifier->cancel());
    // A transfer whose rsync never ended cannot vouch for the card: it failed.
    state.result.status = state.rsync_stuck ? CopyResult::Status::kFailed : CopyResult::Status::kStopped;
  }
}

std::function<void()> Copier::planning_hook() {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  return planning_;
}

std::function<void()> Copier::rsync_start_hook() {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  return rsync_start_;
}

std::function<void(const std::string&)> Copier::before_verify_hook() {
  std::lock_guard<std::mutex> guard(hook_mutex_);
  return before_verify_;
}

}  // namespace quorvel
