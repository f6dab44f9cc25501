// The NAS stage: whole backups on real exFAT card images with the NAS folder
// on an ext4 image of its own (a second file system, as a share is), and the
// stage's refusals on plain folders.

#include "core/nas_stage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "card_image.h"
#include "config/config.h"
#include "core/backup_controller.h"
#include "core/copier.h"
#include "manifest_check.h"
#include "nas_image.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "run_records.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/process_run.h"
#include "utils/integrity_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::start_run;
using testing::CardImage;
using testing::hidden_entries;
using testing::logged;
using testing::NasImage;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::write_file;
using testing::line_count;
using testing::manifests_in;
using testing::output_tree;
using testing::RunRecords;
using testing::take_records;
using testing::watch_until;

using Files = std::map<std::string, std::string>;

// True once the NAS row of the date has shown video bytes on their way.
bool nas_videos_moving(const RunRecords& r) {
  for (const auto& t : r.tasks) {
    if (t.task_id == "NAS 20260212" && t.action == "update" && t.current_videos.value_or(0) > 0) return true;
  }
  return false;
}

void add_rsync_option(const std::string& option) {
  auto options = config.RSYNC_OPTIONS.get();
  options.push_back(option);
  config.RSYNC_OPTIONS.set(options);
}

bool is_nas_copier(const Copier& copier) { return copier.task_name().rfind("NAS ", 0) == 0; }

void flip_byte(const fs::path& file, std::streamoff at) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  const char was = static_cast<char>(f.get());
  f.seekp(at);
  f.put(static_cast<char>(was ^ 0x5a));
}

const std::string kSerial = "20260212_101500_NIKON-Z-6_4";

class NasStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset_to_defaults(false);
    testing::drain_bus();
  }
  void TearDown() override {
    controller_.stop_backup();  // a failed assertion must not leave a run going
    controller_.wait_for_run();
    scoped_.reset();
    config.reset_to_defaults(false);
    testing::drain_bus();
  }
  void use_card(const CardImage& card) {
    only_ = std::make_unique<testing::OnlyTheseCards>(&default_disk_source(),
                                                      std::set<std::string>{card.mount_point().string()});
    scoped_ = std::make_unique<ScopedDiskSource>(only_.get());
  }
  // A photo and a clip of 20260212.
  void fill(const CardImage& card, size_t clip_bytes) {
    write_file(card.mount_point() / "SN.txt", kSerial);
    testing::make_photo(card.mount_point() / "DCIM/100NIKON/DSC_0001.JPG", "NIKON Z 6",
                        "2026:02:12 10:15:00");
    write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0002.MOV", clip_bytes, 'v');
    use_card(card);
  }
  RunRecords run_backup(const fs::path& work, const fs::path& nas, bool dng = false) {
    fs::create_directories(work);
    start_run(controller_, work.string(), nas.string(), dng);
    controller_.wait_for_run();
    return take_records();
  }
  TempDir dir_;
  fs::path work_ = dir_ / "work";
  std::unique_ptr<testing::OnlyTheseCards> only_;
  std::unique_ptr<ScopedDiskSource> scoped_;
  BackupController controller_;
};

#define REQUIRE_CARDS_AND_PHOTO_TOOLS() \
  QUORVEL_REQUIRE_CARD_IMAGES();        \
  QUORVEL_REQUIRE_PHOTO_TOOLS()

TEST_F(NasStageTest, TheNasHoldsTheRunsOutputAsTheWorkingFolderDoesWithItsOwnManifestAndNoCardRead) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVN TREE", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  testing::make_photo(card.mount_point() / "DCIM/100NIKON/DSC_0001.NEF", "NIKON Z 6", "2026:02:12 10:15:00");
  testing::make_photo(card.mount_point() / "DCIM/100NIKON/DSC_0002.NEF", "NIKON Z 6", "2026:02:14 07:00:00");
  testing::make_photo(card.mount_point() / "DCIM/100NIKON/-DSC 0003 'a' {b}.JPG", "NIKON Z 6",
                      "2026:02:12 10:16:00");
  write_bytes(card.mount_point() / "PRIVATE/M4ROOT/CLIP/C0001 #1.MP4", 700000, 'c');
  use_card(card);
  config.ORGANIZE_BY_EXIF.set(true);
  config.DNG_CONVERTER_PATH.set(QUORVEL_TEST_DIR "/fake_dng_converter");
  config.DEBUG_SETTINGS.set({{"CORE", false}, {"NAS", true}});
  NasImage nas(32);
  // The card is gone once the NAS stage begins: it must not be needed.
  int pulled = -1;
  controller_.set_copier_hook([&](Copier& copier) {
    if (!is_nas_copier(copier)) return;
    pulled = run_process({"umount", "-l", card.mount_point().string()}, std::chrono::seconds(10)).exit_status;
  });

  RunRecords r = run_backup(work_, nas.folder(), /*dng=*/true);

  ASSERT_EQ(pulled, 0);
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_EQ(r.actions("QVN TREE").back(), "finish");
  const auto nas_row = r.actions("NAS 20260212");
  ASSERT_FALSE(nas_row.empty());
  EXPECT_EQ(nas_row.front(), "register");
  EXPECT_EQ(nas_row.back(), "finish");
  const Files output = output_tree(work_);
  EXPECT_EQ(output_tree(nas.folder()), output);
  for (const std::string& expected : {"20260212_raw/" + kSerial + "/DCIM/100NIKON/DSC_0001.NEF",
                                      "20260214_raw/" + kSerial + "/DCIM/100NIKON/DSC_0002.NEF",
                                      "20260212_dng/" + kSerial + "/DCIM/100NIKON/DSC_0001.dng",
                                      "20260212_Video/" + kSerial + "/PRIVATE/M4ROOT/CLIP/C0001 #1.MP4"}) {
    EXPECT_TRUE(output.count(expected)) << expected;
  }
  int64_t output_bytes = 0;
  for (const auto& [path, content] : output) output_bytes += static_cast<int64_t>(content.size());
  const testing::TaskRecord* row = r.registered("NAS 20260212");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->title, "NAS 20260212");
  EXPECT_EQ(row->total_photos + row->total_videos, output_bytes);
  EXPECT_EQ(row->total_videos, 700000);

  // Its own manifest, with the card's digests, checked from inside the NAS folder.
  const auto manifests = manifests_in(nas.folder());
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].filename(), manifests_in(work_).at(0).filename());
  EXPECT_EQ(line_count(manifests[0]), 4u);
  const auto check = testing::check_manifest(nas.folder(), manifests[0].string());
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(hidden_entries(nas.folder()), std::vector<std::string>{});
  EXPECT_TRUE(logged(r.logs, "DEBUG", "[NAS]"));
  EXPECT_FALSE(logged(r.logs, "WARNING", "NAS 備份功能尚未實作"));
}

TEST_F(NasStageTest, AWorkingCopyThatWentBadAfterItsVerificationFailsItsNasCopy) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVN ROT", 32);
  fill(card, 500000);
  NasImage nas(16);
  const fs::path clip = "20260212_Video/" + kSerial + "/DCIM/100NIKON/DSC_0002.MOV";
  const fs::path photo = "20260212_raw/" + kSerial + "/DCIM/100NIKON/DSC_0001.JPG";
  // Between the first copy's verification and the NAS stage, a byte of the
  // working copy turns.
  controller_.set_copier_hook([&](Copier& copier) {
    if (is_nas_copier(copier)) flip_byte(work_ / clip, 1234);
  });

  RunRecords r = run_backup(work_, nas.folder());

  EXPECT_EQ(r.actions("QVN ROT").back(), "finish");
  EXPECT_EQ(r.actions("NAS 20260212").back(), "cancel:error");
  EXPECT_TRUE(logged(r.logs, "ERROR", "NAS 複本與卡片原檔的校驗碼不符"));
  EXPECT_TRUE(logged(r.logs, "ERROR", "以下項目發生錯誤: NAS 20260212"));
  EXPECT_EQ(r.final_status(), "發生錯誤");
  EXPECT_FALSE(fs::exists(nas.folder() / clip));
  EXPECT_EQ(read_file(nas.folder() / photo), read_file(card.mount_point() / "DCIM/100NIKON/DSC_0001.JPG"));
  EXPECT_EQ(hidden_entries(nas.folder()), std::vector<std::string>{});
  // The NAS manifest lists the good copy only, and it checks.
  const auto manifests = manifests_in(nas.folder());
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(line_count(manifests[0]), 1u);
  EXPECT_EQ(testing::check_manifest(nas.folder(), manifests[0].string()).status, 0);
}

// Fills the file system of `folder` but `leave` bytes, once a staged copy
// whose name holds `name_part` has begun to land there.
class FillWhenLanding {
 public:
  FillWhenLanding(fs::path folder, std::string name_part, int64_t leave)
      : thread_([this, folder, name_part, leave] {
          while (!done_) {
            for (const std::string& hidden : hidden_entries(folder)) {
              std::error_code ec;
              if (hidden.find(name_part) != std::string::npos && fs::is_regular_file(hidden, ec) &&
                  fs::file_size(hidden, ec) > 0) {
                fill(folder / "filler", leave);
                return;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~FillWhenLanding() {
    done_ = true;
    thread_.join();
  }
  bool filled() const { return filled_; }

 private:
  void fill(const fs::path& filler, int64_t leave) {
    struct statvfs vfs {};
    if (::statvfs(filler.parent_path().c_str(), &vfs) != 0) return;
    const int64_t free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    filled_ = ::posix_fallocate(fd, 0, free_bytes - leave) == 0;
    ::close(fd);
  }

  std::atomic<bool> done_{false};
  std::atomic<bool> filled_{false};
  std::thread thread_;
};

TEST_F(NasStageTest, AFullNasFailsItsRowBeforeOrWhileCopyingAndLeavesNoPartialFile) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVN FULL", 64);
  fill(card, 12 << 20);
  const fs::path clip = "20260212_Video/" + kSerial + "/DCIM/100NIKON/DSC_0002.MOV";

  // Too small from the start: the pre-flight keeps it from being filled.
  {
    NasImage small(8);
    RunRecords r = run_backup(work_, small.folder());
    EXPECT_EQ(r.actions("QVN FULL").back(), "finish");
    EXPECT_EQ(r.actions("NAS 20260212").back(), "cancel:error");
    EXPECT_TRUE(logged(r.logs, "ERROR", "NAS 空間不足，日期 20260212 不複製到 NAS: 需要 12.0 MB"));
    EXPECT_EQ(output_tree(small.folder()), Files{});
    EXPECT_EQ(r.final_status(), "發生錯誤");
  }

  // Room at the pre-flight, filled up by something else while the clip is
  // on its way. The working folder already holds everything: the copies
  // found there go on to the NAS as well.
  NasImage nas(32);
  std::unique_ptr<FillWhenLanding> filler;
  controller_.set_copier_hook([&](Copier& copier) {
    if (!is_nas_copier(copier)) return;
    add_rsync_option("--bwlimit=3000");
    filler = std::make_unique<FillWhenLanding>(nas.folder(), "DSC_0002.MOV", 64 << 10);
  });
  RunRecords r = run_backup(work_, nas.folder());
  ASSERT_TRUE(filler && filler->filled());
  filler.reset();
  EXPECT_EQ(r.actions("NAS 20260212").back(), "cancel:error");
  EXPECT_TRUE(logged(r.logs, "ERROR", "NAS 備份失敗 (20260212)"));
  EXPECT_FALSE(fs::exists(nas.folder() / clip));
  EXPECT_EQ(hidden_entries(nas.folder()), std::vector<std::string>{});
  EXPECT_EQ(read_file(work_ / clip), read_file(card.mount_point() / "DCIM/100NIKON/DSC_0002.MOV"));
  EXPECT_EQ(r.final_status(), "發生錯誤");
}

TEST_F(NasStageTest, ANasUnmountedMidCopyFailsItsRowAndLeavesTheWorkingCopy) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVN GONE", 32);
  fill(card, 6 << 20);
  NasImage nas(32);
  controller_.set_copier_hook([](Copier& copier) {
    if (is_nas_copier(copier)) add_rsync_option("--bwlimit=2000");
  });

  fs::create_directories(work_);
  start_run(controller_, work_.string(), nas.folder().string());
  RunRecords seen;
  ASSERT_TRUE(watch_until(seen, nas_videos_moving));
  nas.unmount_lazily();
  controller_.wait_for_run();
  seen.take();

  EXPECT_TRUE(logged(seen.logs, "ERROR", "NAS 資料夾在複製過程中已無法存取"));
  EXPECT_EQ(seen.actions("NAS 20260212").back(), "cancel:error");
  EXPECT_EQ(seen.final_status(), "發生錯誤");
  EXPECT_EQ(read_file(work_ / "20260212_Video" / kSerial / "DCIM/100NIKON/DSC_0002.MOV"),
            read_file(card.mount_point() / "DCIM/100NIKON/DSC_0002.MOV"));
  // Nothing went onto the disk below the share's empty folder.
  EXPECT_EQ(output_tree(nas.folder()), Files{});
  EXPECT_EQ(hidden_entries(nas.folder()), std::vector<std::string>{});
}

TEST_F(NasStageTest, AStopDuringTheNasStageLeavesNoPartialFileAndTheEarlierNasCopiesUntouched) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card("QVN STOP", 32);
  fill(card, 8 << 20);
  NasImage nas(32);
  // An earlier NAS copy of the photo, and an older clip under the new clip's name.
  const fs::path photo = nas.folder() / "20260212_raw" / kSerial / "DCIM/100NIKON/DSC_0001.JPG";
  const fs::path clip = nas.folder() / "20260212_Video" / kSerial / "DCIM/100NIKON/DSC_0002.MOV";
  fs::create_directories(photo.parent_path());
  fs::copy_file(card.mount_point() / "DCIM/100NIKON/DSC_0001.JPG", photo);
  fs::last_write_time(photo, fs::last_write_time(card.mount_point() / "DCIM/100NIKON/DSC_0001.JPG"));
  write_bytes(clip, 300000, 'o');
  const Files earlier = output_tree(nas.folder());
  const auto photo_time = fs::last_write_time(photo), clip_time = fs::last_write_time(clip);
  controller_.set_copier_hook([](Copier& copier) {
    if (is_nas_copier(copier)) add_rsync_option("--bwlimit=1500");
  });

  fs::create_directories(work_);
  start_run(controller_, work_.string(), nas.folder().string());
  RunRecords seen;
  ASSERT_TRUE(watch_until(seen, nas_videos_moving));
  const auto stop_at = std::chrono::steady_clock::now();
  controller_.stop_backup();
  controller_.wait_for_run();
  const auto drained_in = std::chrono::steady_clock::now() - stop_at;
  seen.take();

  EXPECT_LT(drained_in, std::chrono::seconds(3));
  EXPECT_EQ(seen.actions("NAS 20260212").back(), "cancel:cancelled");
  ASSERT_GE(seen.statuses.size(), 2u);
  EXPECT_EQ(seen.statuses[seen.statuses.size() - 2], "已手動停止");
  EXPECT_EQ(seen.final_status(), "已手動停止");
  EXPECT_EQ(output_tree(nas.folder()), earlier);
  EXPECT_EQ(fs::last_write_time(photo), photo_time);
  EXPECT_EQ(fs::last_write_time(clip), clip_time);
  EXPECT_EQ(hidden_entries(nas.folder()), std::vector<std::string>{});
  EXPECT_TRUE(manifests_in(nas.folder()).empty());
}

// ---- The stage's refusals, on plain folders ----

TEST(NasStageRulesTest, ANasFolderThatIsNotTheRunsOwnTakesNothing) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  TempDir dir;
  const fs::path work = dir / "work";
  const fs::path copy = work / "20260212_raw/S/DCIM/IMG_0001.JPG";
  write_file(copy, "photo");
  fs::create_directories(dir / "nas");
  const struct {
    const char* name;
    fs::path nas;
    std::function<void()> after_start;
    const char* error;
  } cases[] = {
      // Unmounted after the run began: the empty mount folder is another folder.
      {"share gone", dir / "nas",
       [&] {
         fs::rename(dir / "nas", dir / "nas-away");
         fs::create_directories(dir / "nas");
       },
       "NAS 資料夾已無法存取"},
      {"the working folder itself", work, [] {}, "NAS 路徑就是工作資料夾"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupRun run;
    run.events = &testing::recorded_events();
    run.settings = RunSettings::from_config(work.string(), c.nas.string(), false);
    run.nas_identity = FolderIdentity::of(c.nas.string());
    c.after_start();
    NasOutput output;
    output.files.push_back({copy.string(), "S", "", false});
    NasStage(run, "20260212", output).run();

    const auto logs = testing::take_log_records();
    const auto tasks = testing::take_task_records();
    EXPECT_TRUE(logged(logs, "ERROR", c.error));
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(tasks.back().action + ":" + tasks.back().reason, "cancel:error");
    EXPECT_EQ(run.failures(), std::vector<std::string>{"NAS 20260212"});
    testing::drain_bus();
  }
  EXPECT_TRUE(fs::is_empty(dir / "nas"));
  EXPECT_EQ(read_file(copy), "photo");
}

struct StageOutcome {
  std::vector<LogRecord> logs;
  std::string last_action;
  std::vector<std::string> failures;
};

// The stage alone on plain folders, as a date group runs it.
StageOutcome run_stage(const fs::path& work, const fs::path& nas, const NasOutput& output) {
  BackupRun run;
  run.events = &testing::recorded_events();
  run.settings = RunSettings::from_config(work.string(), nas.string(), false);
  run.nas_identity = FolderIdentity::of(nas.string());
  run.manifest_stamp = "20260212-101500";
  NasStage(run, "20260212", output).run();
  StageOutcome o;
  o.logs = testing::take_log_records();
  const auto tasks = testing::take_task_records();
  if (!tasks.empty()) o.last_action = tasks.back().action + ":" + tasks.back().reason;
  o.failures = run.failures();
  testing::drain_bus();
  return o;
}

std::string md5_of(const fs::path& file) { return *IntegrityManager::calculate_hash(file.string(), "md5"); }

// A file already on the NAS with the copy's name, size and time is the copy
// only when its bytes give the card's digest; another photo or a rotted
// copy stays where it is and the photo goes beside it. The ERROR names a
// copy as damaged only when no NAS manifest vouches for its bytes (another
// photo an earlier run listed is not damaged), and says what it was
// compared with: the working folder's copy.
TEST(NasStageRulesTest, AFileAlreadyOnTheNasCountsAsTheCopyOnlyWithTheCardsBytes) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  const std::string rel = "20260212_raw/S/DCIM/IMG_0001.JPG";
  const std::string beside = "20260212_raw/S/DCIM/IMG_0001_1.JPG";
  const struct {
    const char* name;
    const char* on_nas;
    bool listed;  // a NAS manifest lists what is there now
    bool copied_beside;
  } cases[] = {
      {"the card's bytes", "the card's photo", false, false},
      {"other bytes", "a rotten photo!!", false, true},
      {"another photo its manifest lists", "another photo!!!", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "work" / rel, "the card's photo");
    write_file(dir / "nas" / rel, c.on_nas);
    fs::last_write_time(dir / "nas" / rel, fs::last_write_time(dir / "work" / rel));
    const std::string earlier = "20260211-090000_S.md5";
    if (c.listed) write_file(dir / "nas/checksums" / earlier, md5_of(dir / "nas" / rel) + "  " + rel + "\n");
    const std::string card_digest = md5_of(dir / "work" / rel);
    NasOutput output;
    output.files.push_back({(dir / "work" / rel).string(), "S", card_digest, false});

    const StageOutcome o = run_stage(dir / "work", dir / "nas", output);
    EXPECT_EQ(o.last_action, "finish:");
    EXPECT_TRUE(o.failures.empty());
    EXPECT_EQ(read_file(dir / "nas" / rel), c.on_nas);
    EXPECT_EQ(fs::exists(dir / "nas" / beside), c.copied_beside);
    EXPECT_EQ(logged(o.logs, "ERROR", "目的地的同名檔案與工作資料夾檔案大小和時間相同，內容卻不同 (可能已損壞)，未當作備份: " +
                                          (dir / "nas" / rel).string()),
              c.copied_beside && !c.listed);
    EXPECT_FALSE(logged(o.logs, "ERROR", "卡片"));
    EXPECT_EQ(logged(o.logs, "WARNING", (dir / "nas" / beside).string()), c.copied_beside);
    std::vector<fs::path> manifests;
    for (const fs::path& m : manifests_in(dir / "nas"))
      if (m.filename() != earlier) manifests.push_back(m);
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(read_file(manifests[0]), card_digest + "  " + (c.copied_beside ? beside : rel) + "\n");
    if (c.copied_beside) EXPECT_EQ(read_file(dir / "nas" / beside), "the card's photo");
  }
}

// A copy an earlier run left in the working folder has no digest from this
// run: the manifest that run wrote gives the card's, and without one the
// user is told the NAS copy was checked only against the working copy.
TEST(NasStageRulesTest, ACopyAnEarlierRunLeftIsHeldToItsEarlierManifest) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  const std::string plain = "20260212_raw/S/DCIM/IMG_0001.JPG";
  const std::string odd = "20260212_raw/S/DCIM/a\\b.JPG";  // written escaped by md5sum
  const std::string card_bytes = "the card's photo";
  const std::string card_digest = [&] {
    TempDir d;
    write_file(d / "f", card_bytes);
    return md5_of(d / "f");
  }();
  const struct {
    const char* name;
    std::string rel;
    std::string working_bytes;
    std::string manifest;  // empty: no earlier manifest
    const char* action;
    bool nas_copy_kept;
  } cases[] = {
      {"manifest agrees", plain, card_bytes, card_digest + "  " + plain + "\n", "finish:", true},
      {"escaped name", odd, card_bytes, "\\" + card_digest + "  20260212_raw/S/DCIM/a\\\\b.JPG\n", "finish:",
       true},
      {"working copy rotted", plain, "the card's phot0", card_digest + "  " + plain + "\n", "cancel:error", false},
      {"no earlier manifest", plain, "the card's phot0", "", "finish:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "work" / c.rel, c.working_bytes);
    fs::create_directories(dir / "nas");
    if (!c.manifest.empty()) {
      write_file(dir / "work/checksums/20260211-090000_S.md5", "0123  not/this/one\n" + c.manifest);
      write_file(dir / "work/checksums/20260211-090000_S.sha256", "00ff  " + c.rel + "\n");  // other algorithm
    }
    NasOutput output;
    output.files.push_back({(dir / "work" / c.rel).string(), "S", "", false});

    const StageOutcome o = run_stage(dir / "work", dir / "nas", output);
    EXPECT_EQ(o.last_action, c.action);
    EXPECT_EQ(fs::exists(dir / "nas" / c.rel), c.nas_copy_kept);
    EXPECT_EQ(logged(o.logs, "WARNING", "1 個 NAS 複本沒有卡片原檔的校驗碼"), c.manifest.empty());
    if (std::string(c.action) == "cancel:error") {
      EXPECT_TRUE(logged(o.logs, "ERROR", "NAS 複本與卡片原檔的校驗碼不符"));
    } else if (!c.manifest.empty()) {
      ASSERT_EQ(manifests_in(dir / "nas").size(), 1u);
      EXPECT_EQ(read_file(manifests_in(dir / "nas")[0]), c.manifest);
    }
  }
}

// The run's IMG_0001.JPG and IMG_0001_1.JPG beside another IMG_0001.JPG on
// the NAS: the copy of IMG_0001.JPG takes the numbered name IMG_0001_1.JPG,
// which is also the other copy's own name. Each copy is told by its card
// digest, and nothing on the NAS is removed.
TEST(NasStageRulesTest, ACopyUnderANameOfTwoListedFilesIsToldByItsCardDigest) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  TempDir dir;
  const fs::path work = dir / "work", nas = dir / "nas";
  const std::string a = "20260212_raw/S/DCIM/IMG_0001.JPG", a1 = "20260212_raw/S/DCIM/IMG_0001_1.JPG";
  write_file(work / a, "photo one, new shoot");
  write_file(work / a1, "photo two, the burst");
  write_file(nas / a, "an older, other photo of the same name");
  NasOutput output;
  output.files.push_back({(work / a).string(), "S", md5_of(work / a), false});
  output.files.push_back({(work / a1).string(), "S", md5_of(work / a1), false});

  const StageOutcome o = run_stage(work, nas, output);
  EXPECT_EQ(o.last_action, "finish:");
  EXPECT_FALSE(logged(o.logs, "ERROR", ""));
  EXPECT_EQ(read_file(nas / a), "an older, other photo of the same name");
  std::multiset<std::string> on_nas;
  for (const auto& e : fs::directory_iterator(nas / "20260212_raw/S/DCIM"))
    if (e.path().filename().string()[0] != '.') on_nas.insert(read_file(e.path()));
  EXPECT_EQ(on_nas, (std::multiset<std::string>{"an older, other photo of the same name", "photo one, new shoot",
                                                "photo two, the burst"}));
  ASSERT_EQ(manifests_in(nas).size(), 1u);
  EXPECT_EQ(line_count(manifests_in(nas)[0]), 2u);
}

// A later run with nothing new for the NAS writes no manifest that repeats
// one already there; a run with a new copy lists that copy, and only it.
TEST(NasStageRulesTest, ALaterRunListsOnlyWhatNoNasManifestListsYet) {
  config.reset_to_defaults(false);
  testing::drain_bus();
  TempDir dir;
  const fs::path work = dir / "work", nas = dir / "nas";
  const std::string a = "20260212_raw/S/DCIM/IMG_0001.JPG", b = "20260212_raw/S/DCIM/IMG_0002.JPG";
  write_file(work / a, "photo one");
  fs::create_directories(nas);
  NasOutput output;
  output.files.push_back({(work / a).string(), "S", md5_of(work / a), false});
  ASSERT_EQ(run_stage(work, nas, output).last_action, "finish:");
  ASSERT_EQ(manifests_in(nas).size(), 1u);
  const std::string first = read_file(manifests_in(nas)[0]);

  EXPECT_EQ(run_stage(work, nas, output).last_action, "finish:");  // nothing new
  ASSERT_EQ(manifests_in(nas).size(), 1u);
  EXPECT_EQ(read_file(manifests_in(nas)[0]), first);

  write_file(work / b, "photo two");
  output.files.push_back({(work / b).string(), "S", md5_of(work / b), false});
  EXPECT_EQ(run_stage(work, nas, output).last_action, "finish:");
  auto manifests = manifests_in(nas);
  std::sort(manifests.begin(), manifests.end());  // the later one numbered (the stage's stamp is fixed here)
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(read_file(manifests[0]), first);
  EXPECT_EQ(read_file(manifests[1]), md5_of(work / b) + "  " + b + "\n");
}

}  // namespace
}  // namespace quorvel
