// Whole backups through BackupController on real exFAT card images with the
// real rsync and exiftool, and the run's rules on their own.

#include "core/backup_controller.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "card_image.h"
#include "config/config.h"
#include "controller_fixture.h"
#include "core/copier.h"
#include "utils/process_tree.h"
#include "core/serial_folders.h"
#include "fake_disk_source.h"
#include "gate.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "run_records.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/path_builder.h"
#include "utils/process_run.h"
#include "utils/task_pool.h"
#include "utils/tool_output.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::start_run;
using testing::CardImage;
using testing::logged;
using testing::read_file;
using testing::TempDir;
using testing::hidden_entries;
using testing::write_bytes;
using testing::RecordingEvents;
using testing::write_file;
using testing::RunRecords;
using testing::take_records;
using testing::watch_until;

// Every regular file below root, relative to it, with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return files;
}

// True once a transfer of task_id has reported bytes.
auto copying(const std::string& task_id) {
  return [task_id](const RunRecords& r) {
    for (const auto& t : r.tasks) {
      if (t.task_id == task_id && t.action == "update" && t.current_videos.value_or(0) > 0) return true;
    }
    return false;
  };
}

class BackupControllerTest : public testing::ControllerTest {};

#define REQUIRE_CARDS_AND_PHOTO_TOOLS() \
  QUORVEL_REQUIRE_CARD_IMAGES();        \
  QUORVEL_REQUIRE_PHOTO_TOOLS()

// ---- Rules without cards ----

TEST(BackupRulesTest, GroupsByDateInOrderOfFirstOccurrence) {
  auto card = [](std::string mp, std::optional<std::string> date) {
    SDCard c;
    c.mount_point = std::move(mp);
    c.date = std::move(date);
    return c;
  };
  auto groups = BackupController::_group_by_date(
      {card("/m/B1", "20260213"), card("/m/A", "20260212"), card("/m/B2", "20260213"), card("/m/N1", std::nullopt),
       card("/m/N2", "")});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, "20260213");
  EXPECT_EQ(groups[0].second.size(), 2u);
  EXPECT_EQ(groups[0].second[1].mount_point, "/m/B2");
  EXPECT_EQ(groups[1].first, "20260212");
  EXPECT_EQ(groups[2].first.size(), 8u);  // today
  EXPECT_EQ(groups[2].second.size(), 2u);
}

TEST(BackupRulesTest, SerialFoldersAreSafeAndDistinct) {
  testing::drain_bus();
  auto card = [](std::string mp, std::optional<std::string> sn, std::string volume) {
    SDCard c;
    c.mount_point = std::move(mp);
    c.sn = std::move(sn);
    c.volume_name = std::move(volume);
    return c;
  };
  const struct {
    std::vector<SDCard> cards;
    std::vector<std::string> folders;
  } cases[] = {
      {{card("/m/A", "S1", "A"), card("/m/B", "S2", "B")}, {"S1", "S2"}},
      {{card("/m/A", "../../evil", "A")}, {PathBuilder::safe_folder_name("../../evil")}},
      {{card("/m/A", "a/b", "A")}, {PathBuilder::safe_folder_name("a/b")}},
      {{card("/m/A", "", "CARD A"), card("/m/B", std::nullopt, "CARD B")}, {"CARD A", "CARD B"}},
      {{card("/m/A", "S1", "A"), card("/m/B", "S1", "B"), card("/m/C", "s1", "C")}, {"S1", "S1_B", "s1_C"}},
      {{card("/m/A", "S1", "X"), card("/m/B", "S1", "X"), card("/m/C", "S1", "X")}, {"S1", "S1_X", "S1_X_2"}},
  };
  for (const auto& c : cases) {
    auto folders = assign_serial_folders(c.cards);
    for (size_t i = 0; i < c.cards.size(); ++i) {
      const std::string& name = folders.at(c.cards[i].mount_point);
      EXPECT_EQ(name, c.folders[i]);
      EXPECT_EQ(name.find('/'), std::string::npos);
      EXPECT_NE(name, "..");
    }
  }
  auto logs = testing::take_log_records();
  EXPECT_TRUE(logged(logs, "WARNING", "S1_B"));
}

TEST(TaskPoolTest, OutcomesInFinishingOrderAndErrorsCarried) {
  TaskPool pool(3, "Test");
  testing::Gate third_may_end, first_may_end;  // opened as the outcomes come in
  pool.submit([&] { first_may_end.wait(); });
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([&] { third_may_end.wait(); });
  std::vector<size_t> order;
  TaskPool::Outcome o;
  while (pool.next_outcome(&o)) {
    order.push_back(o.index);
    if (o.index == 1) EXPECT_TRUE(o.error);
    else EXPECT_FALSE(o.error);
    (o.index == 1 ? third_may_end : first_may_end).open();
  }
  EXPECT_EQ(order, (std::vector<size_t>{1, 2, 0}));
}

// A card scan that takes its time (a slow card being walked).
class SlowScan : public testing::FakeDiskSource {
 public:
  DiskListing list_disks() override {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return FakeDiskSource::list_disks();
  }
};

TEST(BackupRunTest, EarlyEndsAndAStopDuringTheScan) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  TempDir dir;
  testing::FakeDiskSource none;
  none.listing.answered = true;
  {
    ScopedDiskSource scoped(&none);
    BackupController controller;
    start_run(controller, dir.path().string(), std::string("/no/such/nas"));
    controller.wait_for_run();
    RunRecords r = take_records();
    EXPECT_TRUE(logged(r.logs, "ERROR", "錯誤：NAS 路徑無效 (/no/such/nas)"));
    // The refusal is the run's end, told once with its reason: the window
    // leaves its running state.
    EXPECT_EQ(r.statuses, std::vector<std::string>{"發生錯誤"});
    EXPECT_FALSE(controller.is_running());
    RecordingEvents& told = testing::recorded_events();
    EXPECT_EQ(told.ends(), 1);
    EXPECT_EQ(told.last_end(), RunEvents::RunEnd::kRefused);
    EXPECT_EQ(told.last_end_details(), std::vector<std::string>{"錯誤：NAS 路徑無效 (/no/such/nas)"});

    start_run(controller, dir.path().string(), std::string(dir.path()));
    controller.wait_for_run();
    r = take_records();
    EXPECT_TRUE(logged(r.logs, "WARNING", "未找到有效且含有媒體檔的 SD 卡。"));
    EXPECT_EQ(r.final_status(), "無有效 SD 卡");
    EXPECT_EQ(told.ends(), 2);
    EXPECT_EQ(told.last_end(), RunEvents::RunEnd::kNoCards);
    // A NAS folder on the working folder's own disk is no second backup.
    EXPECT_TRUE(logged(r.logs, "WARNING", "NAS 路徑與工作目錄位於同一個磁碟，並不是另一份備份"));
    // Also when the working folder is not made yet: its disk is its nearest parent's.
    start_run(controller, (dir / "not" / "made").string(), std::string(dir.path()));
    controller.wait_for_run();
    r = take_records();
    EXPECT_TRUE(logged(r.logs, "WARNING", "NAS 路徑與工作目錄位於同一個磁碟，並不是另一份備份"));
    EXPECT_EQ(told.ends(), 3);
    // A stop that comes after the end (Stop clicked as the run ends) says
    // nothing: "已手動停止" after the end would take back what the end told.
    controller.stop_backup();
    r = take_records();
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_FALSE(logged(r.logs, "WARNING", "正在停止備份任務..."));
    EXPECT_EQ(told.ends(), 3);
  }
  // Left alive on purpose: the abandoned scan still runs on it after the test.
  static auto* slow = new SlowScan;
  slow->listing.answered = true;
  ScopedDiskSource scoped(slow);
  BackupController controller;
  start_run(controller, dir.path().string());
  RunRecords seen;
  ASSERT_TRUE(watch_until(seen, [](const RunRecords& r) { return !r.statuses.empty(); }));
  const auto stop_at = std::chrono::steady_clock::now();
  controller.stop_backup();
  controller.wait_for_run();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(1));
  seen.take();
  // The stop's own status, then the run's end: stopped, never "備份完成".
  EXPECT_EQ(seen.statuses, (std::vector<std::string>{"正在掃描 SD 卡...", "已手動停止", "已手動停止"}));
  EXPECT_FALSE(logged(seen.logs, "SUCCESS", "🎉 所有操作已完成！"));
  EXPECT_EQ(testing::recorded_events().ends(), 4);
  EXPECT_EQ(testing::recorded_events().last_end(), RunEvents::RunEnd::kStopped);
}

// Another program under rsync's name (openrsync on newer macOS) or no rsync
// at all: the run is refused before a card is read, with a clear reason and
// the final status that frees the window. A stop while rsync is asked ends
// the run at once, as a stop during the scan does.
TEST(BackupRunTest, RunIsRefusedWithoutAnRsyncItCanRead) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  write_file(bin / "rsync", "#!/bin/sh\necho 'openrsync: protocol version 29'\n");
  fs::permissions(bin / "rsync", fs::perms::owner_all);
  testing::FakeDiskSource none;
  none.listing.answered = true;
  ScopedDiskSource scoped(&none);
  for (const std::string& path : {bin.string(), (dir / "empty").string()}) {
    testing::ScopedEnv on_path("PATH", path);
    BackupController controller;
    start_run(controller, dir.path().string());
    controller.wait_for_run();
    RunRecords r = take_records();
    EXPECT_TRUE(logged(r.logs, "ERROR", "無法備份")) << path;
    EXPECT_EQ(r.statuses, std::vector<std::string>{"發生錯誤"}) << path;
    EXPECT_FALSE(controller.is_running());
  }

  write_file(bin / "rsync", "#!/bin/sh\n/bin/sleep 3\nexec /usr/bin/rsync \"$@\"\n");
  testing::ScopedEnv on_path("PATH", bin.string());
  BackupController controller;
  start_run(controller, dir.path().string());
  // Until the run asks the slow rsync.
  const auto asked_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (list_descendants(::getpid()).empty() && std::chrono::steady_clock::now() < asked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(list_descendants(::getpid()).empty()) << "rsync was never asked";
  const auto stop_at = std::chrono::steady_clock::now();
  controller.stop_backup();
  controller.wait_for_run();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(1));
  RunRecords r = take_records();
  EXPECT_EQ(r.statuses, (std::vector<std::string>{"已手動停止", "已手動停止"}));
}

// ---- Whole runs on card images ----

// The headless driver answers a question for its usage, and never takes an
// option for the working folder (a backup into "./--help").
TEST(BackupDriverTest, HelpGivesTheUsage) {
  const std::string driver = QUORVEL_BUILD_DIR "/tests/quorvel_backup_driver";
  for (const char* flag : {"--help", "-h"}) {
    const auto out = tool_output({driver, flag}, {.log_failure = false});
    ASSERT_TRUE(out) << flag;  // exit status 0
    EXPECT_EQ(out->rfind("usage: quorvel_backup_driver WORKING_FOLDER", 0), 0u) << *out;
  }
  EXPECT_FALSE(tool_output({driver, "--nas", "/x"}, {.log_failure = false}));
}

// Values the settings window would not save, from the settings file or a
// script: the run is refused before it writes anything (no folder outside
// the working folder, no SN.txt on the card) and says why.
TEST_F(BackupControllerTest, PlacementSettingsAWindowSaveRefusesRefuseTheRunBeforeItWrites) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVB SET", 32);
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 20000, 'r');
  use_cards({&card});
  const struct {
    const char* name;
    std::string value;
    std::string reason;
  } cases[] = {
      {"TARGET_FOLDER_STRUCTURE", "../esc/{日期}{後綴}", "命名格式不可含有「..」資料夾：資料夾必須建在工作目錄之內。"},
      {"TARGET_FOLDER_STRUCTURE", (dir_ / "esc/{日期}{後綴}").string(),
       "命名格式不可以「/」開頭：資料夾必須建在工作目錄之內。"},
      {"RAW_FOLDER_SUFFIX", "/../../escape_raw", "RAW資料夾後綴不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。"},
      {"VIDEO_FOLDER_SUFFIX", "_v/..", "影片資料夾後綴不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。"},
      {"RAW_EXTENSIONS", "*.*", "RAW副檔名中的「*.*」不是副檔名（「.」後只可用字母、數字、「_」或「-」）。"},
      {"RAW_EXTENSIONS", ".cr3 ..nef", "RAW副檔名中的「..nef」不是副檔名（「.」後只可用字母、數字、「_」或「-」）。"},
  };
  const fs::path work = dir_ / "a" / "work";
  fs::create_directories(work);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    config.reset_to_defaults(false);
    if (std::string(c.name) == "TARGET_FOLDER_STRUCTURE") config.TARGET_FOLDER_STRUCTURE.set(c.value);
    if (std::string(c.name) == "RAW_FOLDER_SUFFIX") config.RAW_FOLDER_SUFFIX.set(c.value);
    if (std::string(c.name) == "VIDEO_FOLDER_SUFFIX") config.VIDEO_FOLDER_SUFFIX.set(c.value);
    if (std::string(c.name) == "RAW_EXTENSIONS") config.RAW_EXTENSIONS.set({c.value});
    RunRecords r = run_backup(work);
    const std::string reason = "設定無法使用，不進行備份（請在設定視窗中修正）：" + c.reason;
    EXPECT_EQ(r.final_status(), "發生錯誤");
    EXPECT_TRUE(logged(r.logs, "ERROR", reason));
    EXPECT_EQ(testing::recorded_events().last_end(), RunEvents::RunEnd::kRefused);
    EXPECT_EQ(testing::recorded_events().last_end_details(), std::vector<std::string>{reason});
    EXPECT_EQ(tree(dir_ / "a"), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(fs::exists(dir_ / "esc"));
    EXPECT_FALSE(fs::exists(card.mount_point() / "SN.txt"));
  }
  // A list typed by hand is taken as a save would write it: both endings.
  config.reset_to_defaults(false);
  config.RAW_EXTENSIONS.set({"*.CR3;＊.NEF"});
  RunRecords r = run_backup(work);
  EXPECT_EQ(r.final_status(), "備份完成");
}

TEST_F(BackupControllerTest, TwoDatesThreeCardsGiveTheFolderLayoutWithBothPatterns) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage a("QVB A", 32), b("QVB B", 32), c("QVB C", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_7");
  write_file(b.mount_point() / "SN.txt", "20260212_090000_Canon-EOS-R5_3");
  write_file(c.mount_point() / "SN.txt", "20260213_080000_NIKON-Z-6_1");
  testing::make_photo(a.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "Canon EOS R5", "2026:02:12 10:15:00");
  write_bytes(a.mount_point() / "DCIM/100CANON/IMG_0002.CR3", 300000, 'a');
  write_bytes(a.mount_point() / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 2000000, 'v');
  testing::make_photo(b.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "Canon EOS R5", "2026:02:12 09:00:00");
  testing::make_photo(c.mount_point() / "DCIM/100NIKON/DSC_0001.NEF", "NIKON Z 6", "2026:02:13 08:00:00");
  write_bytes(c.mount_point() / "DCIM/100NIKON/DSC_0002.MOV", 500000, 'n');
  use_cards({&a, &b, &c});

  struct Layout {
    std::string pattern;
    std::string raw_12, video_12, raw_13, video_13;
  };
  const Layout layouts[] = {
      {"{日期}{後綴}", "20260212_raw", "20260212_Video", "20260213_raw", "20260213_Video"},
      {"{日期}/{相機型號}{後綴}", "20260212/Canon-EOS-R5_raw", "20260212/Canon-EOS-R5_Video",
       "20260213/NIKON-Z-6_raw", "20260213/NIKON-Z-6_Video"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.pattern);
    config.TARGET_FOLDER_STRUCTURE.set(layout.pattern);
    const fs::path work = dir_ / ("work" + std::to_string(&layout - layouts));
    fs::create_directories(work);
    RunRecords r = run_backup(work);

    EXPECT_EQ(r.final_status(), "備份完成");
    EXPECT_TRUE(logged(r.logs, "INFO", "將按以下日期分組處理: ['20260212', '20260213']"));
    EXPECT_TRUE(logged(r.logs, "SUCCESS", "🎉 所有操作已完成！"));
    for (const std::string id : {"QVB A", "QVB B", "QVB C"}) {
      auto actions = r.actions(id);
      ASSERT_FALSE(actions.empty()) << id;
      EXPECT_EQ(actions.front(), "register");
      EXPECT_EQ(actions.back(), "finish");
    }
    const auto sa = "20260212_101500_Canon-EOS-R5_7", sb = "20260212_090000_Canon-EOS-R5_3",
               sc = "20260213_080000_NIKON-Z-6_1";
    using Files = std::map<std::string, std::string>;
    EXPECT_EQ(tree(work / layout.raw_12 / sa),
              (Files{{"DCIM/100CANON/IMG_0001.JPG", read_file(a.mount_point() / "DCIM/100CANON/IMG_0001.JPG")},
                     {"DCIM/100CANON/IMG_0002.CR3", read_file(a.mount_point() / "DCIM/100CANON/IMG_0002.CR3")}}));
    EXPECT_EQ(tree(work / layout.video_12 / sa),
              (Files{{"PRIVATE/M4ROOT/CLIP/C0001.MP4",
                      read_file(a.mount_point() / "PRIVATE/M4ROOT/CLIP/C0001.MP4")}}));
    EXPECT_EQ(tree(work / layout.raw_12 / sb).size(), 1u);
    EXPECT_TRUE(fs::is_directory(work / layout.video_12 / sb));  // made even without videos
    EXPECT_EQ(tree(work / layout.raw_13 / sc).size(), 1u);
    EXPECT_EQ(tree(work / layout.video_13 / sc).size(), 1u);
    // Nothing else anywhere but one checksum manifest per card and the run's
    // report: no SN.txt, no hidden leftovers.
    size_t all = 0;
    for (const auto& e : fs::recursive_directory_iterator(work)) all += e.is_regular_file();
    EXPECT_EQ(all, 6u + 3u + 2u);
    EXPECT_EQ(tree(work / "reports").size(), 2u);
    EXPECT_EQ(tree(work / "checksums").size(), 3u);
  }
}

TEST_F(BackupControllerTest, ExifReorganisationDngAndAutoEject) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage a("QVB EXIF", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_NIKON-Z-6_7");
  testing::make_photo(a.mount_point() / "DCIM/100NIKON/DSC_0001.NEF", "NIKON Z 6", "2026:02:12 10:15:00");
  testing::make_photo(a.mount_point() / "DCIM/100NIKON/DSC_0002.NEF", "NIKON Z 6", "2026:02:14 07:00:00");
  use_cards({&a});
  config.ORGANIZE_BY_EXIF.set(true);
  config.AUTO_EJECT.set(true);
  config.DNG_CONVERTER_PATH.set(QUORVEL_TEST_DIR "/fake_dng_converter");
  fs::create_directories(work_);
  const std::string sn = "20260212_101500_NIKON-Z-6_7";

  RunRecords r = run_backup(work_, /*dng=*/true);

  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw" / sn / "DCIM/100NIKON/DSC_0001.NEF"));
  EXPECT_FALSE(fs::exists(work_ / "20260212_raw" / sn / "DCIM/100NIKON/DSC_0002.NEF"));
  EXPECT_TRUE(fs::exists(work_ / "20260214_raw" / sn / "DCIM/100NIKON/DSC_0002.NEF"));
  EXPECT_TRUE(fs::exists(work_ / "20260212_dng" / sn / "DCIM/100NIKON/DSC_0001.dng"));
  EXPECT_TRUE(logged(r.logs, "INFO", "--- 正在準備安全退出 SD 卡 ---"));
  EXPECT_FALSE(VolumeManager::is_still_mounted(a.mount_point().string()));
}

TEST_F(BackupControllerTest, StopEndsTheRunPromptlyAndLeavesNoPartialFile) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage a("QVB STOP", 64);
  const std::string sn = "20260212_101500_Canon-EOS-R5_7";
  write_file(a.mount_point() / "SN.txt", sn);
  testing::make_photo(a.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "Canon EOS R5", "2026:02:12 10:15:00");
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 24 << 20, 'v');
  use_cards({&a});
  // An earlier backup holds the photo already.
  const fs::path earlier = work_ / "20260212_raw" / sn / "DCIM/100CANON/IMG_0001.JPG";
  fs::create_directories(earlier.parent_path());
  fs::copy_file(a.mount_point() / "DCIM/100CANON/IMG_0001.JPG", earlier);
  fs::last_write_time(earlier, fs::last_write_time(a.mount_point() / "DCIM/100CANON/IMG_0001.JPG"));
  const auto earlier_time = fs::last_write_time(earlier);
  slow_rsync("2000");

  start_run(controller_, work_.string());
  RunRecords seen;
  ASSERT_TRUE(watch_until(seen, copying("QVB STOP")));
  start_run(controller_, work_.string());  // a second start only logs
  const auto stop_at = std::chrono::steady_clock::now();
  controller_.stop_backup();
  controller_.wait_for_run();
  const auto drained_in = std::chrono::steady_clock::now() - stop_at;
  seen.take();

  EXPECT_TRUE(logged(seen.logs, "WARNING", "備份任務已在執行中..."));
  EXPECT_LT(drained_in, std::chrono::seconds(3));
  ASSERT_GE(seen.statuses.size(), 2u);
  EXPECT_EQ(seen.statuses[seen.statuses.size() - 2], "已手動停止");
  EXPECT_EQ(seen.final_status(), "已手動停止");
  // A stopped run is no success, and says none.
  EXPECT_FALSE(logged(seen.logs, "SUCCESS", "🎉 所有操作已完成！"));
  EXPECT_FALSE(logged(seen.logs, "SUCCESS", "處理完成 <<<"));
  EXPECT_EQ(seen.actions("QVB STOP").back(), "cancel:cancelled");
  EXPECT_FALSE(fs::exists(work_ / "20260212_Video" / sn / "DCIM/100CANON/MVI_0002.MP4"));
  EXPECT_EQ(hidden_entries(work_), std::vector<std::string>{});
  EXPECT_EQ(read_file(earlier), read_file(a.mount_point() / "DCIM/100CANON/IMG_0001.JPG"));
  EXPECT_EQ(fs::last_write_time(earlier), earlier_time);
  EXPECT_FALSE(controller_.is_running());
}

TEST_F(BackupControllerTest, PulledCardEndsAsEjectedWhileTheOtherCardCompletes) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage pulled("QVB PULL", 64), stays("QVB STAY", 32);
  write_file(pulled.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(stays.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_2");
  write_bytes(pulled.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 12 << 20, 'p');
  write_bytes(pulled.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 1 << 20, 'q');
  write_bytes(stays.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 1 << 20, 's');
  use_cards({&pulled, &stays});
  fs::create_directories(work_);
  slow_rsync("3000");
  config.AUTO_EJECT.set(true);
  const std::string stays_video = read_file(stays.mount_point() / "DCIM/100CANON/MVI_0001.MP4");

  start_run(controller_, work_.string());
  RunRecords seen;
  ASSERT_TRUE(watch_until(seen, copying("QVB PULL")));
  // Lazily, as a pulled card: its empty folder stays behind.
  auto umount = run_process({"umount", "-l", pulled.mount_point().string()}, std::chrono::seconds(10));
  ASSERT_EQ(umount.exit_status, 0) << umount.output;
  controller_.wait_for_run();
  seen.take();

  EXPECT_TRUE(logged(seen.logs, "ERROR", "卡片 QVB PULL 在複製過程中被異常退出"));
  EXPECT_EQ(seen.actions("QVB PULL").back(), "cancel:eject");
  EXPECT_EQ(seen.actions("QVB STAY").back(), "finish");
  EXPECT_EQ(read_file(work_ / "20260212_Video/20260212_101500_Canon-EOS-R5_2/DCIM/100CANON/MVI_0001.MP4"),
            stays_video);
  EXPECT_EQ(seen.final_status(), "發生錯誤");
  // The row ends showing only what is safely copied, whatever rsync counted.
  const fs::path copies = work_ / "20260212_Video/20260212_101500_Canon-EOS-R5_1/DCIM/100CANON";
  const int64_t safe = (fs::exists(copies / "MVI_0001.MP4") ? 12 << 20 : 0) +
                       (fs::exists(copies / "MVI_0002.MP4") ? 1 << 20 : 0);
  const testing::TaskRecord* last_update = nullptr;
  for (const auto& t : seen.tasks)
    if (t.task_id == "QVB PULL" && t.action == "update") last_update = &t;
  ASSERT_NE(last_update, nullptr);
  EXPECT_EQ(last_update->current_videos, safe);
  // Only the card still there is ejected.
  EXPECT_FALSE(VolumeManager::is_still_mounted(stays.mount_point().string()));
  EXPECT_FALSE(logged(seen.logs, "ERROR", "退卡失敗 (" + pulled.mount_point().string()));
  EXPECT_FALSE(logged(seen.logs, "ERROR", "Eject error (" + pulled.mount_point().string()));
}

// Settings saved while a run goes on apply to the next run: the date group
// that copies after the save keeps the endings, the pattern, the re-sort and
// the checksums the run began with.
TEST_F(BackupControllerTest, SettingsSavedDuringARunApplyToTheNextRun) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage first("QVB FIRST", 32), second("QVB SECOND", 32);
  write_file(first.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(second.mount_point() / "SN.txt", "20260213_101500_Canon-EOS-R5_2");
  write_bytes(first.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 100000, 'a');
  write_bytes(second.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 100000, 'b');
  use_cards({&first, &second});
  config.MAX_WORKERS.set(1);  // the second date group is scanned after the save
  fs::create_directories(work_);
  controller_.set_copier_hook([](Copier& copier) {
    copier.set_before_verify_hook([](const std::string&) {
      config.IMAGE_EXTENSIONS.set({".png"});
      config.TARGET_FOLDER_STRUCTURE.set("{日期}/{相機型號}{後綴}");
      config.ORGANIZE_BY_EXIF.set(true);  // photos without a date would go to NA_raw
      config.ENABLE_CHECKSUM.set(false);
    });
  });
  RunRecords r = run_backup(work_);
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_EQ(read_file(work_ / "20260212_raw/20260212_101500_Canon-EOS-R5_1/DCIM/100CANON/IMG_0001.JPG"),
            read_file(first.mount_point() / "DCIM/100CANON/IMG_0001.JPG"));
  EXPECT_EQ(read_file(work_ / "20260213_raw/20260213_101500_Canon-EOS-R5_2/DCIM/100CANON/IMG_0001.JPG"),
            read_file(second.mount_point() / "DCIM/100CANON/IMG_0001.JPG"));
  EXPECT_FALSE(fs::exists(work_ / "NA_raw"));
  EXPECT_FALSE(fs::exists(work_ / "20260213" / "Canon-EOS-R5_raw"));
  EXPECT_EQ(tree(work_ / "checksums").size(), 2u);
}

// A new card (no SN.txt) is looked at with the endings the run began with,
// not with what the settings say by the time its walk comes.
TEST_F(BackupControllerTest, TheRunsOwnCardScanUsesTheRunsEndings) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVB NEWCARD", 32);
  // An ending no camera list knows: only the run's own endings make it media.
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.XYZ", 100000, 'n');
  use_cards({&card});
  fs::create_directories(work_);
  config.IMAGE_EXTENSIONS.set({".xyz"});
  RunSettings settings = RunSettings::from_config(work_.string(), "", false);
  config.IMAGE_EXTENSIONS.set({".jpg"});  // saved after the start
  ASSERT_TRUE(controller_.start_backup(std::move(settings), testing::recorded_events()));
  controller_.wait_for_run();
  RunRecords r = take_records();
  EXPECT_EQ(r.final_status(), "備份完成");
  int copies = 0;
  for (const auto& [name, bytes] : testing::output_tree(work_)) {
    if (name.ends_with("/DCIM/100CANON/IMG_0001.XYZ")) {
      ++copies;
      EXPECT_EQ(bytes, read_file(card.mount_point() / "DCIM/100CANON/IMG_0001.XYZ"));
    }
  }
  EXPECT_EQ(copies, 1);
}

// A card's videos are copied while its last photos are still read back.
TEST_F(BackupControllerTest, VideosCopyWhileTheLastPhotosAreVerified) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVB BOTH", 32);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 200000, 'p');
  write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 3000000, 'v');
  use_cards({&card});
  fs::create_directories(work_);
  const fs::path videos = work_ / "20260212_Video";
  std::atomic<bool> overlapped{false};
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string& target) {
      if (target.find("20260212_raw") == std::string::npos) return;
      // The photo waits here until the video's rsync has written into its folder.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline && !overlapped) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(videos, ec); !ec && it != fs::end(it); it.increment(ec)) {
          if (it->is_regular_file(ec)) overlapped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  });
  RunRecords r = run_backup(work_);
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_EQ(r.actions("QVB BOTH").back(), "finish");
  const fs::path serial = "20260212_101500_Canon-EOS-R5_1/DCIM/100CANON";
  EXPECT_EQ(read_file(work_ / "20260212_raw" / serial / "IMG_0001.CR3"),
            read_file(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3"));
  EXPECT_EQ(read_file(videos / serial / "MVI_0001.MP4"), read_file(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4"));
  // Once the video's rsync has ended the row tells the check of what is
  // left (the held photo, the video) until the card is done: never a
  // finished photo stage with a frozen speed meanwhile.
  std::vector<const testing::TaskRecord*> updates;
  for (const testing::TaskRecord& t : r.tasks)
    if (t.task_id == "QVB BOTH" && t.action == "update") updates.push_back(&t);
  ASSERT_FALSE(updates.empty());
  size_t first_check = updates.size();
  int64_t photos_checked = 0, videos_checked = 0;
  for (size_t i = 0; i < updates.size(); ++i) {
    const testing::TaskRecord& t = *updates[i];
    EXPECT_NE(t.status_text, "複製照片完成");
    if (t.status_text != "正在驗證中...") continue;
    first_check = std::min(first_check, i);
    photos_checked = std::max(photos_checked, t.checked_photos.value_or(0));
    videos_checked = std::max(videos_checked, t.checked_videos.value_or(0));
  }
  ASSERT_LT(first_check, updates.size() - 1);
  for (size_t i = first_check; i + 1 < updates.size(); ++i)
    EXPECT_EQ(updates[i]->status_text, "正在驗證中...") << i;
  EXPECT_EQ(photos_checked, 200000);
  EXPECT_EQ(videos_checked, 3000000);
  EXPECT_EQ(updates.back()->status_text, "複製影片完成");
  EXPECT_EQ(updates.back()->current_photos, 200000);
  EXPECT_EQ(updates.back()->current_videos, 3000000);
}

TEST_F(BackupControllerTest, FailedCardsEndTheRunWithAnError) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  CardImage bad("QVB BAD", 32), good("QVB GOOD", 32);
  write_file(bad.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(good.mount_point() / "SN.txt", "20260213_101500_Canon-EOS-R5_2");
  write_bytes(bad.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 3 << 20, 'b');
  write_bytes(good.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 100000, 'g');
  use_cards({&bad, &good});

  // A copy that changes before it is verified.
  fs::create_directories(work_);
  controller_.set_copier_hook([](Copier& copier) {
    copier.set_before_verify_hook([](const std::string& target) {
      if (target.find("20260212_raw") == std::string::npos) return;
      std::FILE* f = std::fopen(target.c_str(), "r+b");
      if (f) {
        std::fputc('X', f);
        std::fclose(f);
      }
    });
  });
  RunRecords r = run_backup(work_);
  EXPECT_TRUE(logged(r.logs, "ERROR", "卡片 QVB BAD 備份失敗: 1 個檔案未完成備份 (DCIM/100CANON/IMG_0001.CR3)"));
  EXPECT_EQ(r.actions("QVB BAD").back(), "cancel:error");
  EXPECT_EQ(r.actions("QVB GOOD").back(), "finish");
  // A failed run says no success; the group that copied well still says its own.
  EXPECT_FALSE(logged(r.logs, "SUCCESS", "🎉 所有操作已完成！"));
  EXPECT_FALSE(logged(r.logs, "SUCCESS", ">>> 日期 20260212 處理完成 <<<"));
  EXPECT_TRUE(logged(r.logs, "SUCCESS", ">>> 日期 20260213 處理完成 <<<"));
  EXPECT_TRUE(logged(r.logs, "ERROR", "以下項目發生錯誤: QVB BAD"));
  EXPECT_EQ(r.final_status(), "發生錯誤");

  // A target that cannot hold the group: nothing is copied into it.
  controller_.set_copier_hook(nullptr);
  const fs::path small = dir_ / "small";
  testing::SmallTmpfs full_soon(small, "1m");
  r = run_backup(small);
  EXPECT_TRUE(logged(r.logs, "ERROR", "目標磁碟空間不足，日期 20260212 不進行複製: 需要 3.0 MB"));
  EXPECT_FALSE(logged(r.logs, "SUCCESS", ">>> 日期 20260212 處理完成 <<<"));
  EXPECT_EQ(r.actions("QVB BAD").back(), "cancel:error");
  EXPECT_EQ(r.actions("QVB GOOD").back(), "finish");
  EXPECT_EQ(tree(small / "20260212_raw").size(), 0u);
  EXPECT_EQ(r.final_status(), "發生錯誤");

  // A date folder that cannot be made fails its group; the other goes on.
  const fs::path blocked = dir_ / "blocked";
  write_file(blocked / "20260212_raw", "a file where the folder should go");
  r = run_backup(blocked);
  EXPECT_TRUE(logged(r.logs, "ERROR", "處理日期 20260212 時發生嚴重錯誤"));
  EXPECT_TRUE(r.actions("QVB BAD").empty());
  EXPECT_EQ(r.actions("QVB GOOD").back(), "finish");
  EXPECT_EQ(r.final_status(), "發生錯誤");
}

TEST_F(BackupControllerTest, GroupsThatFitOnlyOneAtATimeNeverBothFillTheDisk) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  CardImage a("QVB SPACE1", 32), b("QVB SPACE2", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(b.mount_point() / "SN.txt", "20260213_101500_Canon-EOS-R5_2");
  write_bytes(a.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 2400000, 'a');
  write_bytes(b.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 2400000, 'b');
  use_cards({&a, &b});
  const fs::path small = dir_ / "small";
  testing::SmallTmpfs room_for_one(small, "4m");
  RunRecords r = run_backup(small);

  // Either group may come first; the other must not start.
  const std::string ended_a = r.actions("QVB SPACE1").back(), ended_b = r.actions("QVB SPACE2").back();
  EXPECT_EQ(std::set<std::string>({ended_a, ended_b}), std::set<std::string>({"finish", "cancel:error"}));
  EXPECT_TRUE(logged(r.logs, "ERROR", "目標磁碟空間不足"));
  EXPECT_FALSE(logged(r.logs, "ERROR", "校驗失敗"));
  EXPECT_EQ(r.final_status(), "發生錯誤");
}

TEST_F(BackupControllerTest, AFolderTheCardCannotReadFailsTheCard) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage a("QVB EIO", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_bytes(a.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 1000, '1');
  write_bytes(a.mount_point() / "DCIM/101CANON/IMG_0777.CR3", 1000, '2');
  write_bytes(a.mount_point() / "DCIM/101CANON/IMG_0778.CR3", 1000, '3');
  a.unmount();
  {
    // One byte of a name in its directory entry: the entry set's checksum no
    // longer matches and the folder cannot be listed (as on a damaged card).
    std::string image = read_file(a.image());
    const std::string name = std::string("I\0M\0G\0_\0\x30\0\x37\0\x37\0\x37\0", 16);
    auto at = image.find(name);
    ASSERT_NE(at, std::string::npos);
    image[at] = 'J';
    write_file(a.image(), image);
  }
  a.mount();
  std::error_code ec;
  fs::directory_iterator listing(a.mount_point() / "DCIM/101CANON", ec);
  for (; !ec && listing != fs::directory_iterator(); listing.increment(ec)) {
  }
  ASSERT_TRUE(ec) << "the damaged folder could still be listed";
  use_cards({&a});
  fs::create_directories(work_);
  RunRecords r = run_backup(work_);

  EXPECT_TRUE(logged(r.logs, "ERROR", "卡片 QVB EIO 備份失敗: 無法讀取的資料夾 (DCIM/101CANON)"));
  EXPECT_EQ(r.actions("QVB EIO").back(), "cancel:error");
  EXPECT_EQ(r.final_status(), "發生錯誤");
}

TEST_F(BackupControllerTest, HostileAndRepeatedSerialsStayInsideTheWorkingFolder) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage a("QVB EVIL1", 32), b("QVB EVIL2", 32);
  for (const CardImage* c : {&a, &b}) {
    write_file(c->mount_point() / "SN.txt", "../../evil");
    write_bytes(c->mount_point() / "DCIM/100CANON/IMG_0001.CR3", 1000, c->label().back());
  }
  use_cards({&a, &b});
  fs::create_directories(work_);
  RunRecords r = run_backup(work_);

  EXPECT_EQ(r.final_status(), "備份完成");
  std::vector<std::string> outside;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (e.is_regular_file() && e.path().string().rfind(work_.string() + "/", 0) != 0) outside.push_back(e.path());
  }
  EXPECT_EQ(outside, std::vector<std::string>{});
  std::set<std::string> contents;
  for (const auto& [path, content] : tree(work_)) {
    if (path.rfind("checksums/", 0) != 0 && path.rfind("reports/", 0) != 0) contents.insert(content);
  }
  EXPECT_EQ(contents.size(), 2u);  // both cards' photos, neither replaced
  EXPECT_EQ(tree(work_ / "checksums").size(), 2u);  // and a manifest for each
  // The card the scan lists second gets the numbered folder; which one that
  // is follows the loop devices the images got, so either may be named.
  EXPECT_NE(logged(r.logs, "WARNING", "卡片 " + a.mount_point().string() + " 的序號資料夾"),
            logged(r.logs, "WARNING", "卡片 " + b.mount_point().string() + " 的序號資料夾"));
}

// The headless driver prints a stop's status once: the stopped run's end
// says nothing new after it.
TEST_F(BackupControllerTest, TheDriverPrintsAStopsStatusOnce) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage a("QVB DRVSTOP", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_9");
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 8 << 20, 'd');
  fs::create_directories(work_);
  // Slowed, so that the stop asked at the start finds the run going.
  const ProcessResult r = run_process({QUORVEL_BUILD_DIR "/tests/quorvel_backup_driver", work_.string(), "--card",
                                       a.mount_point().string(), "--rsync-option", "--bwlimit=2000",
                                       "--stop-after-ms", "0"},
                                      std::chrono::minutes(2));
  ASSERT_EQ(r.outcome, ProcessResult::Outcome::kExited) << r.output;
  EXPECT_EQ(r.exit_status, 1);
  std::vector<std::string> statuses;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("STATUS\t", 0) == 0) statuses.push_back(line.substr(7));
  }
  ASSERT_FALSE(statuses.empty()) << r.output;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "已手動停止"), 1) << r.output;
  EXPECT_EQ(statuses.back(), "已手動停止");
}

TEST_F(BackupControllerTest, RunKilledMidCopyIsCompletedByTheNextRun) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage a("QVB KILL", 64);
  const std::string sn = "20260212_101500_Canon-EOS-R5_9";
  write_file(a.mount_point() / "SN.txt", sn);
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 16 << 20, 'k');
  fs::create_directories(work_);

  // The driver in a session of its own, so that it and its rsync die together.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(QUORVEL_BUILD_DIR "/tests/quorvel_backup_driver", "quorvel_backup_driver", work_.c_str(), "--card",
          a.mount_point().c_str(), "--rsync-option", "--bwlimit=2000", static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path video_dir = work_ / "20260212_Video" / sn / "DCIM/100CANON";
  // Some bytes of the video have landed under a hidden name.
  auto landing = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec) && it->path().string().find("/.") != std::string::npos &&
          it->file_size(ec) > 0) {
        return true;
      }
    }
    return false;
  };
  bool writing = false;
  for (int i = 0; i < 1500 && !writing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writing = landing();
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(writing) << "rsync never started writing";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the killed group is gone

  use_cards({&a});
  RunRecords r = run_backup(work_);
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_EQ(read_file(video_dir / "MVI_0001.MP4"), read_file(a.mount_point() / "DCIM/100CANON/MVI_0001.MP4"));
  EXPECT_EQ(hidden_entries(work_), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel
