// End to end on Linux: real exFAT card images mounted under /media, photos
// with EXIF made by the real tools, scanned through the Linux source.
// Needs root (skips without it, fails under CI=true).

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "card_image.h"
#include "only_these_cards.h"
#include "platform/linux_disk_source.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/card_notices.h"
#include "utils/hardware_manager.h"
#include "utils/card_notices.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::OnlyTheseCards;
using testing::read_file;
using testing::write_file;

std::vector<std::string> messages(const std::string& level) {
  std::vector<std::string> out;
  for (const auto& r : testing::take_log_records()) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

TEST(CardScanLinuxTest, ScanIdentifiesRealCardsAndEjectRemovesThem) {
#ifndef __linux__
  GTEST_SKIP() << "the Linux source runs on Linux only";
#endif
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  testing::drain_bus();
  HardwareManager::_reset_caches();

  // 256 MiB = 0.25 GB, a tie that goes to 0.2; 410 MiB = 0.4004 GB.
  CardImage nikon("QVS NIKON", 256);
  CardImage canon("QVS CANON", 410);
  CardImage locked("QVS LOCKED", 64);
  const fs::path dcim = fs::path("DCIM") / "100NIKON";
  testing::make_photo(nikon.mount_point() / dcim / "DSC_0001.JPG", "NIKON Z 6", "2026:02:12 10:22:01");
  testing::make_photo(nikon.mount_point() / dcim / "DSC_0002.NEF", "NIKON Z 6", "2026:02:12 10:23:00");
  write_file(canon.mount_point() / "SN.txt", "20251224_NA_NA_3");
  testing::make_photo(canon.mount_point() / "DCIM" / "100CANON" / "IMG_0001.JPG", "Canon EOS R5",
                      "2025:12:24 09:00:00");
  testing::make_photo(locked.mount_point() / "DCIM" / "100MSDCF" / "DSC00001.ARW", "ILCE-7M4",
                      "2026:01:05 16:45:30");
  locked.mount(/*read_only=*/true);

  LinuxDiskSource linux_source;
  OnlyTheseCards source(&linux_source, {nikon.mount_point().string(), canon.mount_point().string(),
                                        locked.mount_point().string()});
  ScopedDiskSource scoped(&source);
  testing::drain_bus();

  std::vector<SDCard> cards = VolumeManager::get_all_cards();
  ASSERT_EQ(cards.size(), 3u);
  std::map<std::string, SDCard> by_name;
  for (const auto& c : cards) by_name[c.volume_name] = c;
  ASSERT_EQ(by_name.size(), 3u);

  // Labels come from the mount folder (no udev for loop devices). Either photo
  // may be sampled first: the file system decides the order.
  const SDCard& n = by_name.at("QVS NIKON");
  EXPECT_EQ(n.mount_point, nikon.mount_point().string());
  EXPECT_DOUBLE_EQ(n.size_gb, 0.2);
  ASSERT_TRUE(n.sn);
  EXPECT_TRUE(std::regex_match(*n.sn, std::regex("20260212_(102201|102300)_NIKON-Z-6_[0-9]{1,2}"))) << *n.sn;
  EXPECT_EQ(n.date, "20260212");
  EXPECT_EQ(n.conn_info, "內置或未知 (虛擬磁碟)");
  EXPECT_EQ(n.port_id, "Internal");

  const SDCard& c = by_name.at("QVS CANON");
  EXPECT_DOUBLE_EQ(c.size_gb, 0.4);
  EXPECT_EQ(c.sn, "20251224_NA_NA_3");
  EXPECT_EQ(c.date, "20251224");

  const SDCard& l = by_name.at("QVS LOCKED");
  ASSERT_TRUE(l.sn);
  EXPECT_TRUE(std::regex_match(*l.sn, std::regex("20260105_164530_ILCE-7M4_[0-9]{1,2}"))) << *l.sn;
  EXPECT_FALSE(fs::exists(locked.mount_point() / "SN.txt"));
  auto warnings = messages("WARNING");
  EXPECT_EQ(warnings, std::vector<std::string>{"警告：SD 卡 '" + locked.mount_point().string() +
                                               "' 是唯讀狀態（防寫開關已開啟或以唯讀方式掛載），無法寫入 SN.txt。"});

  // The serial reached the card itself: still there after a remount.
  nikon.mount();
  EXPECT_EQ(read_file(nikon.mount_point() / "SN.txt"), *n.sn);

  // Eject: unmounted, no longer listed; its folder stays behind but is no card.
  EXPECT_TRUE(VolumeManager::eject(canon.mount_point().string()));
  EXPECT_FALSE(VolumeManager::is_still_mounted(canon.mount_point().string()));
  EXPECT_TRUE(VolumeManager::is_still_mounted(nikon.mount_point().string()));
  std::vector<std::string> names;
  for (const auto& card : VolumeManager::get_all_cards()) names.push_back(card.volume_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QVS LOCKED", "QVS NIKON"}));

  EXPECT_FALSE(VolumeManager::eject(canon.mount_point().string()));
  auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("退卡失敗 (" + canon.mount_point().string() + "): ", 0), 0u) << errors[0];
}

size_t count_lines(const std::vector<LogRecord>& records, const std::string& level, const std::string& part) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
    return r.level == level && r.message.find(part) != std::string::npos;
  }));
}

// A card with its lock switch on cannot carry SN.txt. It still keeps one
// serial: scan after scan without walking it again, after a restart of the
// program (derived from the card, not drawn), and a different card in the
// same slot under the same name is not taken for it.
TEST(CardScanLinuxTest, ALockedCardKeepsOneSerial) {
#ifndef __linux__
  GTEST_SKIP() << "the Linux source runs on Linux only";
#endif
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  HardwareManager::_reset_caches();
  VolumeManager::_forget_generated_serials();
  CardNotices::keep_only({});  // no card inserted before this test
  const std::string label = "QVS LOCK5";
  const std::string walk_line = "正在掃描 '" + label + "' 的內容...";
  const std::string read_only_line = "是唯讀狀態（防寫開關已開啟或以唯讀方式掛載），無法寫入 SN.txt。";
  std::optional<std::string> first_serial;
  {
    CardImage locked(label, 32);
    testing::make_photo(locked.mount_point() / "DCIM" / "100CANON" / "IMG_0001.JPG", "Canon EOS R5",
                        "2026:02:12 10:22:01");
    write_file(locked.mount_point() / "DCIM" / "100CANON" / "MVI_0002.MP4", "video");
    locked.mount(/*read_only=*/true);
    const std::string mp = locked.mount_point().string();
    testing::drain_bus();

    std::vector<std::string> serials;
    for (int scan = 0; scan < 3; ++scan) {
      auto card = VolumeManager::_build_card(mp, label, 0.0);
      ASSERT_TRUE(card && card->sn);
      serials.push_back(*card->sn);
    }
    EXPECT_TRUE(std::regex_match(serials[0], std::regex("20260212_102201_Canon-EOS-R5_[0-9]{1,2}")))
        << serials[0];
    EXPECT_EQ(serials[1], serials[0]);
    EXPECT_EQ(serials[2], serials[0]);
    auto records = testing::take_log_records();
    EXPECT_EQ(count_lines(records, "DEBUG", walk_line), 1u);  // walked once
    EXPECT_EQ(count_lines(records, "WARNING", read_only_line), 1u);  // once while it stays inserted
    EXPECT_FALSE(fs::exists(locked.mount_point() / "SN.txt"));

    VolumeManager::_forget_generated_serials();  // as after a restart
    auto restarted = VolumeManager::_build_card(mp, label, 0.0);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->sn, serials[0]);
    EXPECT_EQ(count_lines(testing::take_log_records(), "DEBUG", walk_line), 1u);
    first_serial = serials[0];
  }
  // Another locked card, mounted in the same place under the same name.
  CardImage other(label, 32);
  testing::make_photo(other.mount_point() / "DCIM" / "100MSDCF" / "DSC00001.JPG", "ILCE-7M4",
                      "2026:03:01 08:00:00");
  other.mount(/*read_only=*/true);
  auto card = VolumeManager::_build_card(other.mount_point().string(), label, 0.0);
  ASSERT_TRUE(card && card->sn);
  EXPECT_TRUE(std::regex_match(*card->sn, std::regex("20260301_080000_ILCE-7M4_[0-9]{1,2}"))) << *card->sn;
}

}  // namespace
}  // namespace quorvel
