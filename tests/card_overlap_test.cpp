// One card's two transfers overlapping: its videos copy while its last photos
// are verified. A card pulled in that time on real exFAT card images.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "card_image.h"
#include "config/config.h"
#include "controller_fixture.h"
#include "core/backup_controller.h"
#include "core/copier.h"
#include "manifest_check.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "run_records.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::start_run;
using testing::CardImage;
using testing::hidden_entries;
using testing::logged;
using testing::manifests_in;
using testing::read_file;
using testing::RunRecords;
using testing::take_records;
using testing::TempDir;
using testing::write_bytes;
using testing::write_file;

const std::string kSerial = "20260212_101500_Canon-EOS-R5_1";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool has_regular_file(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec)) return true;
  }
  return false;
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class CardOverlapTest : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    config.ORGANIZE_BY_EXIF.set(false);
  }
  void TearDown() override {
    release_ = true;
    ControllerTest::TearDown();
  }
  // The first photo's verification waits (at most 30 s) until the test releases it.
  void hold_first_photo() {
    controller_.set_copier_hook([this](Copier& copier) {
      copier.set_before_verify_hook([this](const std::string& target) {
        if (target.find("_raw") == std::string::npos) return;
        if (photo_held_.exchange(true)) return;
        wait_for([this] { return release_.load(); }, std::chrono::seconds(30));
      });
    });
  }

  std::atomic<bool> photo_held_{false};
  std::atomic<bool> release_{false};
};

#define REQUIRE_TOOLS()          \
  QUORVEL_REQUIRE_CARD_IMAGES(); \
  QUORVEL_REQUIRE_PHOTO_TOOLS()

// The card pulled during the video's rsync while a photo is still being
// verified: both transfers end before the card's end is told, nothing
// unverified is left under a file's name, the manifest lists each file once.
TEST_F(CardOverlapTest, CardPulledDuringVideoRsyncWhileAPhotoStillVerifies) {
  REQUIRE_TOOLS();
  CardImage card("QVO PULL", 64);
  write_file(card.mount_point() / "SN.txt", kSerial);
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 200000, 'p');
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0002.CR3", 150000, 'q');
  write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 12 << 20, 'v');
  use_cards({&card});
  const std::string p1 = read_file(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3");
  const std::string p2 = read_file(card.mount_point() / "DCIM/100CANON/IMG_0002.CR3");
  const std::string video = read_file(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4");
  fs::create_directories(work_);
  slow_rsync("3000");
  hold_first_photo();
  start_run(controller_, work_.string());
  ASSERT_TRUE(wait_for([&] { return photo_held_ && has_regular_file(work_ / "20260212_Video"); }));
  auto umount = run_process({"umount", "-l", card.mount_point().string()}, std::chrono::seconds(10));
  ASSERT_EQ(umount.exit_status, 0) << umount.output;
  release_ = true;
  controller_.wait_for_run();
  RunRecords r = take_records();

  EXPECT_TRUE(logged(r.logs, "ERROR", "卡片 QVO PULL 在複製過程中被異常退出"));
  // The card's task ends with its cancel: nothing of the card's transfers
  // follows it on the bus.
  EXPECT_EQ(r.actions("QVO PULL").back(), "cancel:eject");
  const fs::path photos = work_ / "20260212_raw" / kSerial / "DCIM/100CANON";
  if (fs::exists(photos / "IMG_0001.CR3")) {
    EXPECT_TRUE(read_file(photos / "IMG_0001.CR3") == p1);
  }
  if (fs::exists(photos / "IMG_0002.CR3")) {
    EXPECT_TRUE(read_file(photos / "IMG_0002.CR3") == p2);
  }
  EXPECT_EQ(hidden_entries(work_), std::vector<std::string>{});
  for (const fs::path& m : manifests_in(work_)) {
    const std::string text = read_file(m);
    // A lazy unmount lets rsync finish the video it has open; its copy is
    // then checked against rsync's own read of the card, and listed only as
    // the card's bytes.
    if (text.find("MVI_0001.MP4") != std::string::npos) {
      EXPECT_TRUE(read_file(work_ / "20260212_Video" / kSerial / "DCIM/100CANON/MVI_0001.MP4") == video);
    }
    EXPECT_LE(count_of(text, "IMG_0001.CR3"), 1u) << text;
    EXPECT_LE(count_of(text, "IMG_0002.CR3"), 1u) << text;
    EXPECT_EQ(testing::check_manifest(work_, m.string()).status, 0) << text;
  }
  EXPECT_EQ(r.final_status(), "發生錯誤");
}

// A photo copy that verification found different from the card (bytes
// flipped on the target, size and time kept), then the card is pulled during
// the video's rsync: the copy may be all that is left, so it is kept, but
// beside the photo's name where it cannot pass for the photo; the next run
// with the card back puts the card's bytes under the name.
TEST_F(CardOverlapTest, MismatchedPhotoIsKeptApartWhenTheCardIsPulledDuringTheVideos) {
  REQUIRE_TOOLS();
  CardImage card("QVO FLIP", 64);
  write_file(card.mount_point() / "SN.txt", kSerial);
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 200000, 'p');
  write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 12 << 20, 'v');
  use_cards({&card});
  const std::string original = read_file(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3");
  fs::create_directories(work_);
  slow_rsync("3000");
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string& target) {
      if (fs::path(target).filename() != "IMG_0001.CR3") return;
      const auto when = fs::last_write_time(target);
      {
        std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x55');
      }
      fs::last_write_time(target, when);  // a flipped bit leaves the time alone
      photo_held_ = true;
    });
  });
  start_run(controller_, work_.string());
  ASSERT_TRUE(wait_for([&] { return photo_held_ && has_regular_file(work_ / "20260212_Video"); }));
  auto umount = run_process({"umount", "-l", card.mount_point().string()}, std::chrono::seconds(10));
  ASSERT_EQ(umount.exit_status, 0) << umount.output;
  controller_.wait_for_run();
  RunRecords r = take_records();

  const fs::path copy = work_ / "20260212_raw" / kSerial / "DCIM/100CANON/IMG_0001.CR3";
  EXPECT_TRUE(logged(r.logs, "ERROR", "校驗失敗！檔案可能損壞: IMG_0001.CR3"));
  EXPECT_FALSE(logged(r.logs, "ERROR", "保留未校驗的複本: DCIM/100CANON/IMG_0001.CR3"));
  EXPECT_TRUE(logged(r.logs, "ERROR", "保留校驗值與卡片不符的複本: DCIM/100CANON/IMG_0001.CR3.mismatch"));
  EXPECT_FALSE(fs::exists(copy)) << "a copy known to differ from the card sits under the photo's name";
  const fs::path kept_apart = copy.string() + ".mismatch";
  ASSERT_TRUE(fs::exists(kept_apart));
  EXPECT_EQ(fs::file_size(kept_apart), original.size());
  EXPECT_FALSE(read_file(kept_apart) == original);
  for (const fs::path& m : manifests_in(work_)) EXPECT_EQ(read_file(m).find("IMG_0001.CR3"), std::string::npos);
  EXPECT_TRUE(logged(r.logs, "ERROR", "卡片 QVO FLIP 在複製過程中被異常退出"));

  // The next run with the card back: the photo's own name must end up
  // holding the card's bytes.
  controller_.set_copier_hook(nullptr);
  config.reset_to_defaults(false);
  config.ORGANIZE_BY_EXIF.set(false);
  card.mount();  // once the pulled card's driver has ended
  start_run(controller_, work_.string());
  controller_.wait_for_run();
  take_records();
  EXPECT_TRUE(read_file(copy) == original) << "IMG_0001.CR3 does not hold the card's bytes";
  EXPECT_FALSE(fs::exists(copy.parent_path() / "IMG_0001_1.CR3"));
  EXPECT_TRUE(fs::exists(kept_apart)) << "the kept copy is the user's to judge";
}

}  // namespace
}  // namespace quorvel
