// Cards and disks failing as real readers and disks fail, on exFAT images:
// a reader that stops answering (its FUSE driver frozen: a read waits in the
// kernel, where no signal ends it), a card pulled while its mount stays (its
// driver ended), and a working disk with large clusters that fills up.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "card_image.h"
#include "controller_fixture.h"
#include "core/copier.h"
#include "platform/disk_source.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::hidden_entries;
using testing::logged;
using testing::manifests_in;
using testing::start_run;
using testing::watch_until;
using testing::write_bytes;
using testing::write_file;

// True once a transfer of task_id has reported bytes.
auto copying(const std::string& task_id) {
  return [task_id](const testing::RunRecords& r) {
    for (const auto& t : r.tasks) {
      if (t.task_id == task_id && t.action == "update" &&
          (t.current_videos.value_or(0) > 0 || t.current_photos.value_or(0) > 0))
        return true;
    }
    return false;
  };
}

class ReaderFaultsTest : public testing::ControllerTest {};

// A reader that stops answering while rsync reads the card: Stop ends the
// run within about two seconds although rsync cannot die until the reader
// answers; the card fails with an ERROR, nothing of the stuck transfer is
// taken as a copy, and the next Start runs.
TEST_F(ReaderFaultsTest, StopEndsTheRunWhileRsyncIsHeldByAReaderThatStoppedAnswering) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage frozen("QVF FROZEN", 64), other("QVF OTHER", 32);
  const std::string sn = "20260212_101500_Canon-EOS-R5_3";
  write_file(frozen.mount_point() / "SN.txt", sn);
  write_bytes(frozen.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 32 << 20, 'f');
  write_file(other.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_4");
  write_bytes(other.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 1 << 20, 'o');
  frozen.mount();  // a fresh mount: every read of the card reaches its driver
  use_cards({&frozen});
  fs::create_directories(work_);
  slow_rsync("2000");

  start_run(controller_, work_.string());
  testing::RunRecords seen;
  ASSERT_TRUE(watch_until(seen, copying("QVF FROZEN")));
  frozen.freeze_driver();
  const auto stop_at = std::chrono::steady_clock::now();
  controller_.stop_backup();
  controller_.wait_for_run();
  const auto drained_in = std::chrono::steady_clock::now() - stop_at;
  seen.take();

  EXPECT_LT(drained_in, std::chrono::seconds(3));
  EXPECT_FALSE(controller_.is_running());
  EXPECT_NE(seen.final_status(), "備份完成");
  EXPECT_FALSE(logged(seen.logs, "SUCCESS", "🎉 所有操作已完成！"));
  EXPECT_TRUE(logged(seen.logs, "ERROR", "QVF FROZEN")) << "the card's failure is named";
  // rsync ran: it was stopped and could not end, which is what the user reads.
  EXPECT_FALSE(logged(seen.logs, "ERROR", "無法執行 rsync"));
  EXPECT_TRUE(logged(seen.logs, "ERROR", "(QVF FROZEN): 傳輸已停止，但卡片沒有回應"));
  EXPECT_EQ(seen.actions("QVF FROZEN").back(), "cancel:error");
  EXPECT_FALSE(fs::exists(work_ / "20260212_Video" / sn / "DCIM/100CANON/MVI_0001.MP4"));
  EXPECT_TRUE(manifests_in(work_).empty());

  // The next Start is not held by the stuck transfer.
  use_cards({&other});
  ASSERT_TRUE(start_run(controller_, work_.string()));
  controller_.wait_for_run();
  seen = testing::take_records();
  EXPECT_EQ(seen.final_status(), "備份完成");

  frozen.thaw_driver();  // the stuck rsync ends now, on its own thread
  EXPECT_TRUE(watch_until(seen, [&](const testing::RunRecords&) { return hidden_entries(work_).empty(); },
                          std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(work_ / "20260212_Video" / sn / "DCIM/100CANON/MVI_0001.MP4"));
}

// A card pulled while its mount stays (its driver ended: every read fails)
// is not "another card": the run says it can no longer be read, and ends
// its task as pulled.
TEST_F(ReaderFaultsTest, APulledCardWhoseMountStayedIsNotTakenForASwappedOne) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVF PULLED", 64);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_5");
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 12 << 20, 'p');
  write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 1 << 20, 'v');
  use_cards({&card});
  fs::create_directories(work_);
  slow_rsync("3000");

  start_run(controller_, work_.string());
  testing::RunRecords seen;
  ASSERT_TRUE(watch_until(seen, copying("QVF PULLED")));
  card.end_driver();
  controller_.wait_for_run();
  seen.take();

  EXPECT_FALSE(logged(seen.logs, "ERROR", "已被更換"));
  EXPECT_TRUE(logged(seen.logs, "ERROR", "卡片 QVF PULLED 已無法讀取"));
  EXPECT_EQ(seen.actions("QVF PULLED").back(), "cancel:eject");
  EXPECT_EQ(seen.final_status(), "發生錯誤");
}

// A reader that stalls at the check before its card's transfer (the card
// waited its turn behind another): the check waits for it instead of
// calling the card pulled after a few seconds, and a Stop ends that wait at
// once. The card is then stopped, not pulled, and the run ends promptly.
TEST_F(ReaderFaultsTest, AStopEndsTheWaitForAReaderThatStalledBeforeItsTransfer) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage p("QVF STALL P", 32), q("QVF STALL Q", 32);
  CardImage* cards[2] = {&p, &q};
  const std::string serial[2] = {"20260212_101500_Canon-EOS-R5_6", "20260212_101500_Canon-EOS-R5_7"};
  for (int i = 0; i < 2; ++i) {
    write_file(cards[i]->mount_point() / "SN.txt", serial[i]);
    write_bytes(cards[i]->mount_point() / "DCIM/100CANON/IMG_0001.JPG", 200000, static_cast<char>('p' + i));
    cards[i]->mount();  // a fresh mount: every read of the card reaches its driver
  }
  use_cards({&p, &q});
  config.MAX_WORKERS.set(1);
  fs::create_directories(work_);
  std::once_flag froze_once;
  std::atomic<int> stalled{-1};
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string& target) {
      std::call_once(froze_once, [&] {
        const int waiting = target.find(serial[0]) != std::string::npos ? 1 : 0;
        cards[waiting]->freeze_driver();
        stalled = waiting;
      });
    });
  });

  start_run(controller_, work_.string());
  testing::RunRecords seen;
  ASSERT_TRUE(watch_until(seen, [&](const testing::RunRecords& r) {
    const int s = stalled.load();
    if (s < 0) return false;
    const auto first = r.actions(cards[1 - s]->label());
    return !first.empty() && first.back() == "finish";
  }));
  const auto stop_at = std::chrono::steady_clock::now();
  controller_.stop_backup();
  controller_.wait_for_run();
  const auto drained_in = std::chrono::steady_clock::now() - stop_at;
  seen.take();
  const std::string label = cards[stalled.load()]->label();

  EXPECT_LT(drained_in, std::chrono::seconds(3));
  EXPECT_FALSE(logged(seen.logs, "ERROR", "卡片 " + label + " 已無法讀取"));
  EXPECT_FALSE(logged(seen.logs, "ERROR", "卡片 " + label + " 在複製過程中被異常退出"));
  EXPECT_EQ(seen.actions(label).back(), "cancel:cancelled");
  EXPECT_EQ(seen.final_status(), "已手動停止");
}

// A card pulled during its video copy, its mount left behind: the card is
// said as pulled, never as a file that failed its check against a card
// digest nobody computed; and auto-eject leaves that mount alone (by then it
// may be another card, or nothing), while the card that stayed is ejected.
TEST_F(ReaderFaultsTest, AVideoCopyCutByAPullIsNoChecksumFailureAndTheCardIsNotEjected) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVF VPULL", 64), stayed("QVF STAYED", 32);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_7");
  write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 24 << 20, 'v');
  write_file(stayed.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_8");
  write_bytes(stayed.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 1 << 20, 's');
  card.mount();  // a fresh mount: every read of the card reaches its driver
  use_cards({&card, &stayed});
  config.AUTO_EJECT.set(true);
  fs::create_directories(work_);
  slow_rsync("3000");

  start_run(controller_, work_.string());
  testing::RunRecords seen;
  ASSERT_TRUE(watch_until(seen, copying("QVF VPULL")));
  card.end_driver();
  controller_.wait_for_run();
  seen.take();

  EXPECT_TRUE(logged(seen.logs, "ERROR", "卡片 QVF VPULL 已無法讀取"));
  EXPECT_EQ(seen.actions("QVF VPULL").back(), "cancel:eject");
  for (const auto& line : seen.logs) {
    EXPECT_EQ(line.message.find("校驗失敗"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("Source:"), std::string::npos) << line.message;
  }
  // rsync's digest of zeros is none; rsync still gives digests.
  EXPECT_FALSE(logged(seen.logs, "INFO", "rsync 沒有提供複製時讀到的校驗值"));
  EXPECT_FALSE(logged(seen.logs, "INFO", "已成功退出磁碟: " + card.mount_point().string()));
  EXPECT_TRUE(default_disk_source().is_mounted(card.mount_point().string()));
  EXPECT_TRUE(logged(seen.logs, "INFO", "已成功退出磁碟: " + stayed.mount_point().string()));
  EXPECT_EQ(seen.final_status(), "發生錯誤");
}

// A working disk with 1 MiB clusters: a thousand small photos take a
// thousand clusters, far more than their bytes. The run does not start a
// copy that cannot fit; and a disk that fills anyway is named as full, not
// as copies that failed their check.
TEST_F(ReaderFaultsTest, AFullDiskWithLargeClustersIsToldAsFull) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVF MANY", 64);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_6");
  for (int i = 0; i < 60; ++i) {
    write_bytes(card.mount_point() / ("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG"), 20000,
                static_cast<char>('a' + i));
  }
  use_cards({&card});
  struct Case {
    const char* what;
    int disk_mib;
    bool filled_after_check;  // another program fills the disk once the copy has begun
    const char* error;        // the ERROR that names why
  } cases[] = {
      // 60 photos of 20 KB: 1.2 MB of bytes, but 60 clusters of 1 MiB.
      {"refused before the copy", 40, false, "目標磁碟空間不足"},
      {"filled during the copy", 96, true, "目標磁碟已滿"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardImage disk("QVF DISK", c.disk_mib, "1M");
    const fs::path work = disk.mount_point() / "work";
    fs::create_directories(work);
    std::atomic<bool> filled{false};
    controller_.set_copier_hook([&](Copier& copier) {
      if (!c.filled_after_check) return;
      copier.set_planning_hook([&] {
        if (filled.exchange(true)) return;
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(work.c_str(), &vfs), 0);
        const size_t leave = 20 * vfs.f_frsize;
        write_bytes(work / "other program", vfs.f_bavail * vfs.f_frsize - leave, 'x');
      });
    });
    start_run(controller_, work.string());
    controller_.wait_for_run();
    const testing::RunRecords r = testing::take_records();
    EXPECT_EQ(r.final_status(), "發生錯誤");
    EXPECT_FALSE(logged(r.logs, "ERROR", "校驗失敗"));
    EXPECT_TRUE(logged(r.logs, "ERROR", c.error));
    EXPECT_EQ(filled.load(), c.filled_after_check);
  }
}

}  // namespace
}  // namespace quorvel
