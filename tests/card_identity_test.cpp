// Card identity on folders standing for mounted volumes: SN.txt read as is,
// serials generated from the photos' EXIF and written safely, the walk's
// rules, unreadable serial files, and overlapping builds of one card.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <thread>

#include "fake_disk_source.h"
#include "test_photos.h"
#include "test_support.h"
#include "utils/hardware_manager.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

class CardIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    HardwareManager::_reset_caches();
  }
  std::string card(const std::string& name) {
    fs::create_directories(dir / name);
    return (dir / name).string();
  }
  std::vector<std::string> messages(const std::string& level) {
    std::vector<std::string> out;
    for (const auto& r : testing::take_log_records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  void need_photo_tools() {
    if (auto why = testing::photo_tools_missing()) {
      if (testing::must_run_everything()) FAIL() << *why;
      GTEST_SKIP() << *why;
    }
  }

  testing::FakeDiskSource source;
  ScopedDiskSource scoped{&source};
  testing::TempDir dir;
};

TEST_F(CardIdentityTest, SerialFileIsTheIdentity) {
  struct {
    const char* content;
    const char* sn;
    std::optional<std::string> date;
  } cases[] = {
      {"20260212_102201_Canon-EOS-R5_7", "20260212_102201_Canon-EOS-R5_7", "20260212"},
      {"  20260212_NA_NA_42\r\n", "20260212_NA_NA_42", "20260212"},
      {"20260212", "20260212", "20260212"},
      {"20260230_NA_NA_1", "20260230_NA_NA_1", std::nullopt},  // no 30 February
      {"00000000_000000_NA_3", "00000000_000000_NA_3", std::nullopt},
      {"2026-02-12_080000_NA_5", "2026-02-12_080000_NA_5", std::nullopt},
      {"Jan's card", "Jan's card", std::nullopt},
      {"", "", std::nullopt},
  };
  std::string mp = card("NIKON");
  for (const auto& c : cases) {
    write_file(fs::path(mp) / "SN.txt", c.content);
    auto built = VolumeManager::_build_card(mp, "NIKON", 59.5);
    ASSERT_TRUE(built) << c.content;
    EXPECT_EQ(built->sn, c.sn);
    EXPECT_EQ(built->date, c.date) << c.content;
    EXPECT_TRUE(built->has_media);  // an empty card with SN.txt still counts
    EXPECT_FALSE(built->model);
    EXPECT_EQ(built->volume_name, "NIKON");
    EXPECT_EQ(built->conn_info, "無法識別磁碟");
    EXPECT_EQ(built->port_id, "Unknown");
  }
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "");  // never rewritten
}

TEST_F(CardIdentityTest, UnreadableSerialFileLeavesOnlyThatCardOut) {
  std::string bad = card("BAD");
  std::string dir_sn = card("DIRSN");
  std::string good = card("GOOD");
  write_file(fs::path(bad) / "SN.txt", std::string("2026\xff\xfe_x"));
  fs::create_directory(fs::path(dir_sn) / "SN.txt");  // passes the access check, cannot be read
  write_file(fs::path(good) / "SN.txt", "20260101_NA_NA_1");

  source.listing.answered = true;
  for (auto [id, mp] : {std::pair{"disk2", bad}, {"disk3", dir_sn}, {"disk4", good}}) {
    DiskEntry d;
    d.device_identifier = id;
    d.mount_point = mp;
    source.listing.disks.push_back(d);
  }
  auto cards = VolumeManager::get_all_cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].mount_point, good);
  auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(bad), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("UTF-8"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find(dir_sn), std::string::npos) << errors[1];
  EXPECT_EQ(read_file(fs::path(bad) / "SN.txt"), std::string("2026\xff\xfe_x"));  // left alone
}

TEST_F(CardIdentityTest, NewCardGetsSerialFromExifWrittenOnce) {
  need_photo_tools();
  std::string mp = card("EOS_DIGITAL");
  write_file(fs::path(mp) / "DCIM" / "100CANON" / "MVI_0001.MP4", "video");
  testing::make_photo(fs::path(mp) / "DCIM" / "100CANON" / "IMG_0001.JPG", " Canon EOS R5 ",
                      "2026:02:12 10:22:01");

  auto first = VolumeManager::_build_card(mp, "EOS_DIGITAL", 119.1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->sn);
  EXPECT_TRUE(std::regex_match(*first->sn, std::regex("20260212_102201_Canon-EOS-R5_[0-9]{1,2}")))
      << *first->sn;
  EXPECT_EQ(first->date, "20260212");
  EXPECT_EQ(first->model, " Canon EOS R5 ");
  EXPECT_TRUE(first->has_media);
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), *first->sn);  // no line break
  EXPECT_EQ(messages("INFO"), std::vector<std::string>{"已生成並寫入 SN.txt: " + *first->sn});
  for (const auto& e : fs::directory_iterator(mp)) {
    EXPECT_TRUE(e.path().filename() == "SN.txt" || e.path().filename() == "DCIM") << e.path();
  }

  auto second = VolumeManager::_build_card(mp, "EOS_DIGITAL", 119.1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sn, first->sn);
  EXPECT_FALSE(second->model);
}

TEST_F(CardIdentityTest, CameraClockNeverSetGivesTodayButKeepsTheZerosInTheSerial) {
  need_photo_tools();
  std::string mp = card("ZEROS");
  testing::make_photo(fs::path(mp) / "DCIM" / "IMG_0001.JPG", std::nullopt, "0000:00:00 00:00:00");
  auto built = VolumeManager::_build_card(mp);
  ASSERT_TRUE(built && built->sn);
  EXPECT_TRUE(std::regex_match(*built->sn, std::regex("00000000_000000_NA_[0-9]{1,2}"))) << *built->sn;
  EXPECT_EQ(built->date, today());
  EXPECT_EQ(messages("WARNING"), std::vector<std::string>{"警告：未找到有效 EXIF 日期，使用當前日期。"});
  // Read back at the next scan, its first field is no date.
  auto again = VolumeManager::_build_card(mp);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sn, built->sn);
  EXPECT_FALSE(again->date);
}

TEST_F(CardIdentityTest, WalkRulesAndCardsWithoutPhotos) {
  // Videos only: the whole card is walked, today's date, NA parts.
  std::string videos = card("VIDEOS");
  write_file(fs::path(videos) / "PRIVATE" / "M4ROOT" / "CLIP" / "C0001.MP4", "v");
  auto v = VolumeManager::_build_card(videos);
  ASSERT_TRUE(v && v->sn);
  EXPECT_TRUE(std::regex_match(*v->sn, std::regex(today() + "_NA_NA_[0-9]{1,2}"))) << *v->sn;
  EXPECT_EQ(v->date, today());
  EXPECT_EQ(messages("WARNING"), std::vector<std::string>{"警告：未找到有效 EXIF 日期，使用當前日期。"});

  // Media only inside the excluded folders: no media, nothing written.
  std::string trash = card("TRASHED");
  write_file(fs::path(trash) / ".Trashes" / "501" / "IMG_0001.JPG", "x");
  write_file(fs::path(trash) / ".Spotlight-V100" / "A.MOV", "x");
  write_file(fs::path(trash) / "notes.txt", "x");
  auto t = VolumeManager::_build_card(trash, "TRASHED", 1.0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->has_media);
  EXPECT_FALSE(t->sn);
  EXPECT_FALSE(t->date);
  EXPECT_FALSE(fs::exists(fs::path(trash) / "SN.txt"));
  EXPECT_EQ(messages("WARNING"),
            std::vector<std::string>{"警告：在 'TRASHED' 中未找到任何照片或影片，跳過此卡。"});

  // ".trashes" is not excluded; a hidden companion file counts as media.
  std::string lower = card("LOWER");
  write_file(fs::path(lower) / ".trashes" / "._IMG_0001.JPG", "not a jpeg");
  auto l = VolumeManager::_build_card(lower);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->has_media);
  EXPECT_TRUE(fs::exists(fs::path(lower) / "SN.txt"));

  // A link to a folder full of media is not followed.
  std::string linked = card("LINKED");
  fs::create_directory_symlink(fs::path(videos) / "PRIVATE", fs::path(linked) / "PRIVATE");
  auto k = VolumeManager::_build_card(linked);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->has_media);
}

TEST_F(CardIdentityTest, SerialFileIsReplacedWholeOrNotAtAll) {
  std::string mp = card("CARD");
  write_file(fs::path(mp) / "SN.txt", "old serial that is longer");
  EXPECT_TRUE(VolumeManager::_write_sn((fs::path(mp) / "SN.txt").string(), "20260212_NA_NA_4"));
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "20260212_NA_NA_4");
  EXPECT_EQ(std::distance(fs::directory_iterator(mp), fs::directory_iterator()), 1);

  // A link the card holds under the temporary file's name is replaced, not
  // written through: nothing off the card changes.
  testing::TempDir elsewhere;
  write_file(elsewhere / "precious", "keep");
  fs::create_symlink(elsewhere / "precious", fs::path(mp) / (".SN.txt." + std::to_string(getpid()) + ".tmp"));
  EXPECT_TRUE(VolumeManager::_write_sn((fs::path(mp) / "SN.txt").string(), "20260212_NA_NA_5"));
  EXPECT_EQ(read_file(elsewhere / "precious"), "keep");
  EXPECT_FALSE(fs::is_symlink(fs::path(mp) / "SN.txt"));
  EXPECT_EQ(read_file(fs::path(mp) / "SN.txt"), "20260212_NA_NA_5");
  EXPECT_EQ(std::distance(fs::directory_iterator(mp), fs::directory_iterator()), 1);

  testing::drain_bus();
  EXPECT_FALSE(VolumeManager::_write_sn((fs::path(mp) / "gone" / "SN.txt").string(), "x"));
  auto warnings = messages("WARNING");
  ASSERT_EQ(warnings.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(warnings[i], "Attempt " + std::to_string(i + 1) + " failed: No such file or directory");
  }
}

TEST_F(CardIdentityTest, OverlappingBuildsOfOneCardAgreeOnItsSerial) {
  std::string mp = card("NEW");
  for (int i = 0; i < 50; ++i) write_file(fs::path(mp) / ("C" + std::to_string(i) + ".MP4"), "v");
  std::vector<std::optional<SDCard>> built(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < built.size(); ++i) {
    threads.emplace_back([&, i] { built[i] = VolumeManager::_build_card(mp); });
  }
  for (auto& t : threads) t.join();
  for (const auto& b : built) {
    ASSERT_TRUE(b && b->sn);
    EXPECT_EQ(*b->sn, read_file(fs::path(mp) / "SN.txt"));
  }
  EXPECT_EQ(messages("INFO").size(), 1u);
}

TEST(SDCardTest, TextForm) {
  SDCard c;
  c.mount_point = "/Volumes/NIKON";
  c.volume_name = "NIKON";
  c.size_gb = 59.5;
  c.sn = "20260212_NA_NA_4";
  c.date = "20260212";
  c.has_media = true;
  c.conn_info = "SD Card Reader (480 Mb/s)";
  c.port_id = "001";
  EXPECT_EQ(c.to_string(),
            "<SDCard mount='/Volumes/NIKON' name='NIKON' size=59.5GB port='001' sn='20260212_NA_NA_4' "
            "date='20260212' media=True conn='SD Card Reader (480 Mb/s)'>");
}

}  // namespace
}  // namespace quorvel
