// The transfer with the real rsync.

#include "core/copier.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "card_image.h"
#include "config/config.h"
#include "utils/process_tree.h"
#include "gate.h"
#include "run_records.h"
#include "test_support.h"
#include "utils/integrity_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::logged;
using testing::read_file;
using testing::take_task_records;
using testing::TempDir;
using testing::hidden_entries;
using testing::write_bytes;
using testing::write_file;

using testing::Gate;

// The name below the target of a copy being verified in the staging folder.
std::string below_staging(const std::string& copy) {
  const size_t at = copy.find("/.quorvel-incoming-");
  return at == std::string::npos ? copy : copy.substr(copy.find('/', at + 1) + 1);
}

class CopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    saved_options_ = config.RSYNC_OPTIONS.get();
    saved_checksum_ = config.ENABLE_CHECKSUM.get();
    fs::create_directories(card_ / "DCIM");
    fs::create_directories(target_);
  }
  void TearDown() override {
    config.RSYNC_OPTIONS.set(saved_options_);
    config.ENABLE_CHECKSUM.set(saved_checksum_);
    testing::drain_bus();
  }
  // Slows rsync down so that a stop meets it in the middle of a file.
  void slow_rsync() {
    auto options = saved_options_;
    options.push_back("--bwlimit=2000");
    config.RSYNC_OPTIONS.set(options);
  }

  TempDir dir_;
  fs::path card_ = dir_ / "card";
  fs::path target_ = dir_ / "target" / "S";
  StringList saved_options_;
  bool saved_checksum_ = true;
};

TEST_F(CopierTest, OddNamesArriveIntactAndVerified) {
  const std::vector<std::string> names = {"DCIM/100X/a b {c} \"q\" 'r'.JPG",
                                          "DCIM/100X/-rf.CR3",
                                          "DCIM/100X/x\xff\xfey.CR3",
                                          "DCIM/100X/中文 照片.JPG",
                                          "DCIM/100X/a\\#123.JPG",
                                          "DCIM/--files-from=x/$(id).JPG",
                                          "DCIM/101X/[x]*?.MP4",
                                          "top level.JPG"};
  std::vector<std::string> list;
  int64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    write_bytes(card_ / names[i], 1000 + i * 70001, static_cast<char>(i));
    list.push_back((card_ / names[i]).string());
    total += 1000 + i * 70001;
  }
  Copier copier("Backup 20260212", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(card_.string(), target_.string(), list, "CARD", "photo");

  EXPECT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.completed_bytes, total);
  EXPECT_TRUE(result.mismatched_files.empty());
  for (const auto& name : names) {
    ASSERT_TRUE(fs::exists(target_ / name)) << name;
    EXPECT_EQ(read_file(target_ / name), read_file(card_ / name)) << name;
  }
  EXPECT_TRUE(hidden_entries(target_).empty());
  // Each file's completion moves the row on; once rsync has ended the row
  // tells the check, whose share ends at every byte checked.
  int completions = 0;
  int64_t last = 0, checked = 0;
  bool checking = false;
  for (const auto& r : take_task_records()) {
    ASSERT_EQ(r.action, "update");
    EXPECT_FALSE(r.current_videos.has_value());
    EXPECT_FALSE(r.checked_videos.has_value());
    if (r.status_text == "正在驗證中...") checking = true;
    EXPECT_EQ(r.status_text, checking ? "正在驗證中..." : "複製照片中");
    if (checking) {
      ASSERT_TRUE(r.checked_photos.has_value());
      EXPECT_GE(*r.checked_photos, checked);
      checked = *r.checked_photos;
    }
    if (!r.current_photos) continue;
    EXPECT_GE(*r.current_photos, last);  // the row never moves backwards
    last = *r.current_photos;
    if (!checking && r.current_file != "Copying...") ++completions;
  }
  EXPECT_GE(completions, static_cast<int>(names.size()));
  EXPECT_TRUE(checking);
  EXPECT_EQ(last, total);
  EXPECT_EQ(checked, total);
  EXPECT_FALSE(logged(testing::take_log_records(), "ERROR", ""));
}

// rsync prints a name as it is: outer blanks belong to it, and a name may
// look like a speed or a completion. Each file must still be the one verified.
TEST_F(CopierTest, NamesThatLookLikeOtherLinesAreVerifiedThemselves) {
  const std::vector<std::string> names = {" lead.JPG", "trail.JPG ", "DCIM/s", "DCIM/xfr#1.JPG",
                                          "DCIM/a  b.JPG"};
  std::vector<std::string> list;
  int64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    write_bytes(card_ / names[i], 2000 + i * 1000, static_cast<char>(i));
    list.push_back((card_ / names[i]).string());
    total += 2000 + i * 1000;
  }
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  std::mutex mutex;
  std::multiset<std::string> hashed;
  copier.set_before_verify_hook([&](const std::string& copy) {
    std::lock_guard<std::mutex> guard(mutex);
    hashed.insert(below_staging(copy));
  });
  CopyResult result = copier.copy_files_from_list(card_.string(), target_.string(), list, "CARD", "photo");
  EXPECT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.completed_bytes, total);
  EXPECT_EQ(hashed, std::multiset<std::string>(names.begin(), names.end()));
  for (const auto& name : names) EXPECT_EQ(read_file(target_ / name), read_file(card_ / name)) << name;
}

// Progress counts each file by its own size: two IMG_1.JPG in different
// folders are two files of their own sizes, and the row never passes its
// total.
TEST_F(CopierTest, CountsEachFileByItsOwnSizeWithChecksumsOff) {
  config.ENABLE_CHECKSUM.set(false);
  write_bytes(card_ / "DCIM/100X/IMG_1.JPG", 5000, 1);
  write_bytes(card_ / "DCIM/101X/IMG_1.JPG", 7000, 2);
  std::vector<std::string> list = {(card_ / "DCIM/100X/IMG_1.JPG").string(),
                                   (card_ / "DCIM/101X/IMG_1.JPG").string()};
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(card_.string(), target_.string(), list, "CARD", "video");
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.completed_bytes, 12000);
  EXPECT_EQ(read_file(target_ / "DCIM/101X/IMG_1.JPG"), read_file(card_ / "DCIM/101X/IMG_1.JPG"));
  int completions = 0;
  int64_t most = 0;
  for (const auto& r : take_task_records()) {
    EXPECT_FALSE(r.current_photos.has_value());
    if (r.current_videos) most = std::max(most, *r.current_videos);
    if (r.current_file.find("IMG_1.JPG") != std::string::npos && r.status_text == "複製影片中") ++completions;
  }
  EXPECT_GE(completions, 2);
  EXPECT_EQ(most, 12000);
  EXPECT_NE(copier.current_speed(), "0 B/s");
  // Copied unchecked: in place, without a digest.
  ASSERT_EQ(result.files.size(), 2u);
  for (const CopiedFile& file : result.files) {
    EXPECT_EQ(file.state, CopiedFile::State::kCopied);
    EXPECT_EQ(file.placed, file.listed);
    EXPECT_TRUE(file.digest.empty());
  }
}

// A copy that failed verification is never left under the photo's name,
// where the next run would take it for complete: the retry copies and
// verifies it again.
TEST_F(CopierTest, CorruptedCopyIsReportedRemovedAndCopiedAgainOnRetry) {
  write_bytes(card_ / "DCIM/100X/IMG_1.CR3", 200000, 1);
  write_bytes(card_ / "DCIM/100X/IMG_2.CR3", 200000, 2);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  copier.set_before_verify_hook([](const std::string& target) {
    if (fs::path(target).filename() == "IMG_2.CR3") {
      std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100000);
      f.put('\x55');
    }
  });
  CopyResult result = copier.copy_files_from_list(
      card_.string(), target_.string(),
      {(card_ / "DCIM/100X/IMG_1.CR3").string(), (card_ / "DCIM/100X/IMG_2.CR3").string()}, "CARD", "photo");
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.mismatched_files, std::vector<std::string>{"DCIM/100X/IMG_2.CR3"});
  EXPECT_EQ(result.failed_files(), std::vector<std::string>{"DCIM/100X/IMG_2.CR3"});
  // Only the copy that matched is reported verified, with the card's digest.
  ASSERT_EQ(result.verified_files.size(), 1u);
  EXPECT_EQ(result.verified_files[0].path, "DCIM/100X/IMG_1.CR3");
  EXPECT_EQ(result.verified_files[0].digest,
            IntegrityManager::calculate_hash((card_ / "DCIM/100X/IMG_1.CR3").string(), "md5"));
  EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "校驗失敗！檔案可能損壞: IMG_2.CR3 (Source: "));
  bool failure_shown = false;
  for (const auto& r : take_task_records()) failure_shown |= r.status_text == "校驗失敗 (請檢查內容)";
  EXPECT_TRUE(failure_shown);
  EXPECT_EQ(read_file(target_ / "DCIM/100X/IMG_1.CR3"), read_file(card_ / "DCIM/100X/IMG_1.CR3"));
  EXPECT_FALSE(fs::exists(target_ / "DCIM/100X/IMG_2.CR3"));
  EXPECT_TRUE(hidden_entries(target_).empty());
  // One entry per listed file, in list order.
  using State = CopiedFile::State;
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].listed, "DCIM/100X/IMG_1.CR3");
  EXPECT_EQ(result.files[0].state, State::kCopied);
  EXPECT_EQ(result.files[0].placed, "DCIM/100X/IMG_1.CR3");
  EXPECT_EQ(result.files[0].digest, result.verified_files[0].digest);
  EXPECT_EQ(result.files[0].size, 200000);
  EXPECT_EQ(result.files[1].state, State::kFailed);
  EXPECT_TRUE(result.files[1].placed.empty());
  EXPECT_FALSE(result.files[1].reason.empty());

  std::vector<std::string> verified;
  copier.set_before_verify_hook([&](const std::string& copy) { verified.push_back(below_staging(copy)); });
  CopyResult retry = copier.copy_files_from_list(
      card_.string(), target_.string(),
      {(card_ / "DCIM/100X/IMG_1.CR3").string(), (card_ / "DCIM/100X/IMG_2.CR3").string()}, "CARD", "photo");
  EXPECT_TRUE(retry.ok());
  EXPECT_EQ(verified, std::vector<std::string>{"DCIM/100X/IMG_2.CR3"});
  ASSERT_EQ(retry.verified_files.size(), 1u);  // the complete IMG_1 was not read again
  EXPECT_EQ(retry.verified_files[0].path, "DCIM/100X/IMG_2.CR3");
  ASSERT_EQ(retry.files.size(), 2u);
  EXPECT_EQ(retry.files[0].state, State::kComplete);
  EXPECT_EQ(retry.files[0].placed, "DCIM/100X/IMG_1.CR3");
  EXPECT_EQ(retry.files[1].state, State::kCopied);
  EXPECT_EQ(read_file(target_ / "DCIM/100X/IMG_2.CR3"), read_file(card_ / "DCIM/100X/IMG_2.CR3"));
}

// A copy that arrived whole while the card went before it was verified is
// kept beside the photo's name, never under it; the next run with the card
// verifies a copy under the real name and removes the kept one when its
// bytes are the same, or keeps it and says so.
TEST_F(CopierTest, AnUnverifiedCopyIsKeptApartUntilTheNextRunVerifiesThePhoto) {
  const std::string name = "DCIM/IMG_1.CR3";
  const struct {
    const char* what;
    bool kept_copy_differs;
  } cases[] = {{"the same bytes", false}, {"other bytes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path card = dir / "card", target = dir / "S";
    write_bytes(card / name, 200000, 3);
    const std::string photo = read_file(card / name);
    const auto taken = fs::last_write_time(card / name);
    Copier copier("CARD", testing::settings_now(), testing::recorded_events());
    // The card goes once the copy has landed, before it is read back.
    copier.set_before_verify_hook([&](const std::string&) { fs::remove(card / name); });
    const CopyResult gone =
        copier.copy_files_from_list(card.string(), target.string(), {(card / name).string()}, "CARD", "photo");
    const fs::path kept = target / (name + ".unverified");
    EXPECT_EQ(gone.status, CopyResult::Status::kFailed);
    ASSERT_EQ(gone.files.size(), 1u);
    EXPECT_EQ(gone.files[0].state, CopiedFile::State::kKeptUnverified);
    EXPECT_EQ(gone.files[0].placed, name + ".unverified");
    EXPECT_FALSE(fs::exists(target / name));
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_TRUE(read_file(kept) == photo);
    EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "保留未校驗的複本: " + name + ".unverified"));
    if (c.kept_copy_differs) write_bytes(kept, 200000, 4);

    // The card is back.
    write_file(card / name, photo);
    fs::last_write_time(card / name, taken);
    copier.set_before_verify_hook(nullptr);
    const CopyResult back =
        copier.copy_files_from_list(card.string(), target.string(), {(card / name).string()}, "CARD", "photo");
    EXPECT_TRUE(back.ok()) << back.error;
    EXPECT_TRUE(read_file(target / name) == photo);
    EXPECT_EQ(fs::exists(kept), c.kept_copy_differs);
    EXPECT_EQ(logged(testing::take_log_records(), "WARNING", "予以保留: " + kept.string()), c.kept_copy_differs);
  }
}

TEST_F(CopierTest, RsyncFailureIsReportedWithItsExitStatusAndLines) {
  write_bytes(card_ / "DCIM/IMG_1.JPG", 1000, 1);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  // The second file vanished from the card after it was listed.
  CopyResult result = copier.copy_files_from_list(
      card_.string(), target_.string(),
      {(card_ / "DCIM/IMG_1.JPG").string(), (card_ / "DCIM/GONE.JPG").string()}, "CARD", "photo");
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  EXPECT_EQ(result.exit_status, 23);
  ASSERT_FALSE(result.error_lines.empty());
  EXPECT_NE(result.error_lines.front().find("GONE.JPG"), std::string::npos);
  EXPECT_EQ(result.completed_bytes, 1000);
  const auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "ERROR", "rsync 傳輸失敗 (CARD): 部分檔案未能傳輸 (結束碼 23)：找不到檔案或資料夾"));
  EXPECT_TRUE(logged(records, "DEBUG", "GONE.JPG"));  // rsync's own words
}

// An option typed into the settings that silences rsync's file lines leaves
// every copy unchecked: the files fail, and the log says where to look.
TEST_F(CopierTest, RsyncOptionsThatHideTheFileLinesAreNamedAsTheCause) {
  write_bytes(card_ / "DCIM/IMG_1.JPG", 1000, 1);
  for (const char* option : {"-q", "--info=name0"}) {
    RunSettings settings = testing::settings_now();
    settings.rsync_options.push_back(option);
    Copier copier("CARD", settings, testing::recorded_events());
    fs::remove_all(target_);
    CopyResult result = copier.copy_files_from_list(card_.string(), target_.string(),
                                                    {(card_ / "DCIM/IMG_1.JPG").string()}, "CARD", "photo");
    EXPECT_EQ(result.status, CopyResult::Status::kFailed) << option;
    EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.JPG")) << option;
    EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "請檢查設定中的 rsync 選項")) << option;
  }
}

TEST_F(CopierTest, EmptyListAndMissingRsync) {
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult empty = copier.copy_files_from_list(card_.string(), target_.string(), {}, "CARD", "photo");
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.completed_bytes, 0);
  EXPECT_FALSE(empty.exit_status.has_value());

  write_bytes(card_ / "DCIM/IMG_1.JPG", 10, 1);
  std::string path = getenv("PATH");
  setenv("PATH", dir_.path().c_str(), 1);
  CopyResult missing = copier.copy_files_from_list(card_.string(), target_.string(),
                                                   {(card_ / "DCIM/IMG_1.JPG").string()}, "C", "photo");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.status, CopyResult::Status::kFailed);
  EXPECT_FALSE(missing.error.empty());
}

// Runs a slow transfer of one large file, stops it once rsync has written part
// of it, and returns the result.
CopyResult stop_in_the_middle(const fs::path& card, const fs::path& target, const std::string& name) {
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result;
  std::thread transfer([&] {
    result = copier.copy_files_from_list(card.string(), target.string(), {(card / name).string()}, "CARD",
                                         "video");
  });
  const std::string temp_prefix = "." + fs::path(name).filename().string() + ".";
  bool writing = false;
  for (int i = 0; i < 1000 && !writing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      if (it->path().filename().string().rfind(temp_prefix, 0) == 0 && it->file_size(size_ec) > 100000)
        writing = true;
    }
  }
  EXPECT_TRUE(writing) << "rsync never began writing";
  Copier::kill_all();
  transfer.join();
  return result;
}

TEST_F(CopierTest, StopInTheMiddleLeavesNoPartialFile) {
  slow_rsync();
  write_bytes(card_ / "DCIM/CLIP.MP4", 8 << 20, 1);
  fs::create_directories(target_ / "DCIM");
  CopyResult result = stop_in_the_middle(card_, target_, "DCIM/CLIP.MP4");
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  EXPECT_EQ(result.completed_bytes, 0);
  EXPECT_FALSE(fs::exists(target_ / "DCIM/CLIP.MP4"));
  EXPECT_TRUE(hidden_entries(target_).empty());
}

TEST_F(CopierTest, StopNeverDeletesAnEarlierCompleteCopy) {
  slow_rsync();
  write_bytes(card_ / "DCIM/CLIP.MP4", 8 << 20, 1);
  // An earlier backup's clip of the same name, a different one: the card's
  // is being copied beside it when the stop comes.
  write_bytes(target_ / "DCIM/CLIP.MP4", 8 << 20, 2);
  fs::last_write_time(target_ / "DCIM/CLIP.MP4", fs::file_time_type::clock::now() - std::chrono::hours(24));
  const std::string earlier = read_file(target_ / "DCIM/CLIP.MP4");
  CopyResult result = stop_in_the_middle(card_, target_, "DCIM/CLIP.MP4");
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  ASSERT_TRUE(fs::exists(target_ / "DCIM/CLIP.MP4"));
  EXPECT_EQ(read_file(target_ / "DCIM/CLIP.MP4"), earlier);
  EXPECT_FALSE(fs::exists(target_ / "DCIM/CLIP_1.MP4"));
  EXPECT_TRUE(hidden_entries(target_).empty());
}

// A stop reaches a transfer whose rsync has ended but whose last copy is
// still being verified: the digest is cut, the copy reported unverified and
// not put in place (the card still holds it for the next run).
TEST_F(CopierTest, StopAfterRsyncHasEndedCutsTheVerificationShort) {
  write_bytes(card_ / "DCIM/IMG_1.CR3", 300000, 1);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  std::atomic<bool> hashing{false}, release{false};
  copier.set_before_verify_hook([&](const std::string&) {
    hashing = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  CopyResult result;
  std::thread transfer([&] {
    result = copier.copy_files_from_list(card_.string(), target_.string(),
                                         {(card_ / "DCIM/IMG_1.CR3").string()}, "CARD", "photo");
  });
  // rsync has ended and been reaped; the transfer is still verifying.
  for (int i = 0; i < 2000 && !(hashing && list_descendants(getpid()).empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Copier::kill_all();
  release = true;
  transfer.join();
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  EXPECT_EQ(result.unverified_files, std::vector<std::string>{"DCIM/IMG_1.CR3"});
  EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.CR3"));
  EXPECT_TRUE(hidden_entries(target_).empty());
}

// A stop while a transfer is still being planned (its files looked at before
// rsync starts) reaches it: its rsync never runs. And once the run's stop
// signal is set, a transfer asked for after it is not even planned.
TEST_F(CopierTest, StopWhileATransferIsPlannedKeepsItsRsyncFromRunning) {
  write_bytes(card_ / "DCIM/IMG_1.CR3", 300000, 1);
  const std::vector<std::string> list{(card_ / "DCIM/IMG_1.CR3").string()};
  auto run_stop = std::make_shared<std::atomic<bool>>(false);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  copier.stop_with(run_stop);
  Gate planning, stopped;
  copier.set_planning_hook([&] {
    planning.open();
    stopped.wait();
  });
  CopyResult result;
  std::thread transfer([&] {
    result = copier.copy_files_from_list(card_.string(), target_.string(), list, "CARD", "photo");
  });
  ASSERT_TRUE(planning.wait());
  run_stop->store(true);
  Copier::kill_all();
  stopped.open();
  transfer.join();
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.CR3"));
  EXPECT_TRUE(hidden_entries(target_).empty());

  bool planned = false;
  copier.set_planning_hook([&] { planned = true; });
  const CopyResult later = copier.copy_files_from_list(card_.string(), target_.string(), list, "CARD", "photo");
  EXPECT_EQ(later.status, CopyResult::Status::kStopped);
  EXPECT_FALSE(planned);
  EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.CR3"));
}

// A stop that comes after the planning, while the staging folder is made (a
// slow disk), finds no rsync yet: none is started, and the transfer ends
// stopped, not as an rsync that would not end.
TEST_F(CopierTest, StopJustBeforeRsyncStartsStartsNoneAndEndsStopped) {
  write_bytes(card_ / "DCIM/IMG_1.CR3", 300000, 1);
  auto run_stop = std::make_shared<std::atomic<bool>>(false);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  copier.stop_with(run_stop);
  copier.set_rsync_start_hook([&] {
    run_stop->store(true);
    Copier::kill_all();
  });
  const CopyResult result = copier.copy_files_from_list(card_.string(), target_.string(),
                                                        {(card_ / "DCIM/IMG_1.CR3").string()}, "CARD", "photo");
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.CR3"));
  EXPECT_TRUE(hidden_entries(target_).empty());
  EXPECT_FALSE(logged(testing::take_log_records(), "ERROR", "rsync 已終止卻未結束"));
}

// A card read that blocks in the kernel (a reader that stopped answering)
// while the copies are verified must not hold up a stop: the transfer ends
// soon after it, failed and naming the file, and the read is left to its
// thread.
TEST_F(CopierTest, StopDoesNotWaitForACardReadThatNeverReturns) {
  write_bytes(card_ / "DCIM/IMG_1.CR3", 300000, 1);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  auto reading = std::make_shared<Gate>(), answers = std::make_shared<Gate>();
  copier.set_before_card_read_hook([reading, answers](const std::string&) {
    reading->open();
    answers->wait();
  });
  CopyResult result;
  std::thread transfer([&] {
    result = copier.copy_files_from_list(card_.string(), target_.string(),
                                         {(card_ / "DCIM/IMG_1.CR3").string()}, "CARD", "photo");
  });
  ASSERT_TRUE(reading->wait());
  const auto stop = std::chrono::steady_clock::now();
  Copier::kill_all();
  transfer.join();
  const auto took = std::chrono::steady_clock::now() - stop;
  answers->open();  // the reader answers at last; the thread left behind ends by itself
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  EXPECT_NE(result.error.find("IMG_1.CR3"), std::string::npos) << result.error;
  EXPECT_EQ(result.failed_files(), std::vector<std::string>{"DCIM/IMG_1.CR3"});
  EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "讀取卡片沒有回應"));
  EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.CR3"));
  EXPECT_TRUE(hidden_entries(target_).empty());
}

// A card's videos can be copied while its last photos are still read back:
// here the photo's verification waits until the video has been verified and
// placed, which happens only if the video transfer runs meanwhile.
TEST_F(CopierTest, NextTransferRunsWhileThePreviousOneIsStillVerified) {
  write_bytes(card_ / "DCIM/IMG_1.CR3", 200000, 1);
  write_bytes(card_ / "PRIVATE/CLIP.MP4", 300000, 2);
  const fs::path photos = target_ / "raw", videos = target_ / "video";
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  std::atomic<bool> video_was_there{false};
  copier.set_before_verify_hook([&](const std::string& copy) {
    if (fs::path(copy).filename() != "IMG_1.CR3") return;
    for (int i = 0; i < 1000 && !fs::exists(videos / "PRIVATE/CLIP.MP4"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    video_was_there = fs::exists(videos / "PRIVATE/CLIP.MP4");
  });
  PendingCopy photo =
      copier.start_copy(card_.string(), photos.string(), {(card_ / "DCIM/IMG_1.CR3").string()}, "CARD", "photo");
  PendingCopy video =
      copier.start_copy(card_.string(), videos.string(), {(card_ / "PRIVATE/CLIP.MP4").string()}, "CARD", "video");
  const CopyResult photo_result = photo.finish();
  const CopyResult video_result = video.finish();
  EXPECT_TRUE(video_was_there);
  EXPECT_TRUE(photo_result.ok()) << photo_result.error;
  EXPECT_TRUE(video_result.ok()) << video_result.error;
  EXPECT_EQ(read_file(photos / "DCIM/IMG_1.CR3"), read_file(card_ / "DCIM/IMG_1.CR3"));
  EXPECT_EQ(read_file(videos / "PRIVATE/CLIP.MP4"), read_file(card_ / "PRIVATE/CLIP.MP4"));
  EXPECT_EQ(photo.finish().verified_files.size(), 1u);  // the same result again
}

// Between its rsync's end and finish(), a transfer is still within reach of
// a stop.
TEST_F(CopierTest, StopReachesATransferWaitingToBeFinished) {
  write_bytes(card_ / "DCIM/IMG_1.CR3", 300000, 1);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  std::atomic<bool> hashing{false}, release{false};
  copier.set_before_verify_hook([&](const std::string&) {
    hashing = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  PendingCopy pending =
      copier.start_copy(card_.string(), target_.string(), {(card_ / "DCIM/IMG_1.CR3").string()}, "CARD", "photo");
  for (int i = 0; i < 2000 && !hashing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Copier::kill_all();
  release = true;
  const CopyResult result = pending.finish();
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  EXPECT_EQ(result.unverified_files, std::vector<std::string>{"DCIM/IMG_1.CR3"});
  EXPECT_FALSE(fs::exists(target_ / "DCIM/IMG_1.CR3"));
  EXPECT_TRUE(hidden_entries(target_).empty());
}

// rsync, the processes it starts and the verification run at the priority
// of the thread that asked for the copy: lowered, any other busy program
// held the card's reads back.
TEST_F(CopierTest, RsyncAndTheVerificationRunAtTheCallersPriority) {
  slow_rsync();
  write_bytes(card_ / "DCIM/IMG_1.JPG", 300000, 1);
  write_bytes(card_ / "DCIM/VIDEO.MP4", 3 << 20, 2);  // rsync sorts it after IMG_1, still copying while IMG_1 is verified
  const int ours = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  std::mutex mutex;
  std::vector<int> verifying, rsync;
  copier.set_before_verify_hook([&](const std::string&) {
    std::lock_guard<std::mutex> guard(mutex);
    verifying.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    for (pid_t pid : list_descendants(::getpid())) rsync.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)));
  });
  CopyResult result = copier.copy_files_from_list(
      card_.string(), target_.string(), {(card_ / "DCIM/IMG_1.JPG").string(), (card_ / "DCIM/VIDEO.MP4").string()},
      "CARD", "video");
  EXPECT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(verifying, std::vector<int>(2, ours));
  EXPECT_EQ(rsync, std::vector<int>(3, ours));  // sender, generator, receiver
}

TEST_F(CopierTest, FullTargetEndsAsFailed) {
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  fs::path small = dir_ / "small";
  testing::SmallTmpfs full_soon(small, "1m");
  write_bytes(card_ / "DCIM/A.JPG", 300000, 1);
  write_bytes(card_ / "DCIM/B.MP4", 3 << 20, 2);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(
      card_.string(), (small / "S").string(),
      {(card_ / "DCIM/A.JPG").string(), (card_ / "DCIM/B.MP4").string()}, "CARD", "video");
  const bool partial_left = fs::exists(small / "S/DCIM/B.MP4");
  const auto leftovers = hidden_entries(small);
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  ASSERT_TRUE(result.exit_status.has_value());
  EXPECT_NE(*result.exit_status, 0);
  EXPECT_EQ(result.completed_bytes, 300000);
  EXPECT_FALSE(partial_left);
  EXPECT_TRUE(leftovers.empty());
  bool no_space = false;
  for (const auto& line : result.error_lines) no_space |= line.find("No space left") != std::string::npos;
  EXPECT_TRUE(no_space);
}

// The receiver lags behind the names rsync prints: when the disk fills, the
// half-written file rsync renames into place can be one already reported
// complete. It must not stay behind under the photo's name.
TEST_F(CopierTest, FullTargetRemovesTheHalfFileOfALaggingReceiver) {
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  fs::path small = dir_ / "small";
  testing::SmallTmpfs full_soon(small, "1m");
  write_bytes(card_ / "DCIM/A.JPG", 1100000, 1);
  write_bytes(card_ / "DCIM/B.JPG", 1000, 2);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(
      card_.string(), (small / "S").string(),
      {(card_ / "DCIM/A.JPG").string(), (card_ / "DCIM/B.JPG").string()}, "CARD", "photo");
  const bool half_left = fs::exists(small / "S/DCIM/A.JPG");
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  EXPECT_FALSE(half_left);
}

// A failed write must leave an earlier copy of the same name as it was: rsync
// told to keep partial files renames its half-written file over it.
TEST_F(CopierTest, FullTargetKeepsTheEarlierCopyOfAFileThatFailed) {
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  fs::path small = dir_ / "small";
  testing::SmallTmpfs full_soon(small, "1m");
  write_bytes(small / "S/DCIM/A.JPG", 300000, 7);
  const std::string earlier = read_file(small / "S/DCIM/A.JPG");
  fs::last_write_time(small / "S/DCIM/A.JPG", fs::last_write_time(small / "S/DCIM/A.JPG") - std::chrono::hours(48));
  write_bytes(card_ / "DCIM/A.JPG", 900000, 1);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(card_.string(), (small / "S").string(),
                                                  {(card_ / "DCIM/A.JPG").string()}, "CARD", "photo");
  const bool kept = fs::exists(small / "S/DCIM/A.JPG") && read_file(small / "S/DCIM/A.JPG") == earlier;
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  EXPECT_TRUE(kept);
}

TEST(CopierCardTest, CopiesAndVerifiesFromAnExfatCardAndSkipsWhatIsThereOnTheNextRun) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  testing::drain_bus();
  testing::CardImage card("QVCOPIER");
  TempDir dir;
  const std::vector<std::string> names = {"DCIM/100CANON/IMG 0001 {a}.CR3", "DCIM/100CANON/-rf.JPG",
                                          "DCIM/100CANON/中文.JPG", "PRIVATE/M4ROOT/CLIP/C0001.MP4"};
  std::vector<std::string> list;
  int64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    write_bytes(card.mount_point() / names[i], 100000 + i * 250000, static_cast<char>(i));
    list.push_back((card.mount_point() / names[i]).string());
    total += 100000 + i * 250000;
  }
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult first = copier.copy_files_from_list(card.mount_point().string(), (dir / "S").string(), list,
                                                 "QVCOPIER", "photo");
  EXPECT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.completed_bytes, total);
  for (const auto& name : names) EXPECT_EQ(read_file(dir / "S" / name), read_file(card.mount_point() / name));
  // The next backup of the same card finds everything in place.
  CopyResult second = copier.copy_files_from_list(card.mount_point().string(), (dir / "S").string(), list,
                                                  "QVCOPIER", "photo");
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(second.completed_bytes, 0);
  testing::drain_bus();
}

}  // namespace
}  // namespace quorvel
