// A backup disk is never a card: the volume holding the working or NAS folder
// is neither listed nor given an SN.txt nor ejected, and a run whose folder
// lies on a card refuses to copy the card into itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "card_image.h"
#include "controller_fixture.h"
#include "fake_disk_source.h"
#include "test_support.h"
#include "utils/backup_volumes.h"
#include "utils/hardware_manager.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::logged;
using testing::RunRecords;
using testing::TempDir;
using testing::write_file;

TEST(BackupVolumesTest, AFolderIsOnTheVolumeItLiesBelowComponentByComponent) {
  TempDir root;
  fs::create_directories(root / "media/SSD/Backup");
  fs::create_directories(root / "media/SSD2");
  fs::create_directory_symlink(root / "media/SSD/Backup", root / "link");
  const std::string ssd = (root / "media/SSD").string();
  const struct {
    std::string folder;
    bool on_ssd;
  } cases[] = {
      {ssd, true},
      {ssd + "/", true},
      {ssd + "/Backup", true},
      {ssd + "/Backup/not/made/yet", true},
      {ssd + "/Backup/../../SSD2", false},
      {(root / "media/SSD2").string(), false},  // a longer name is another volume
      {(root / "link").string(), true},         // through a link
      {(root / "media").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_is_on_volume(c.folder, ssd), c.on_ssd) << c.folder;
}

TEST(BackupVolumesTest, OnlyAVolumeWithoutACameraFolderIsABackupDisk) {
  TempDir ssd, card, sony;
  fs::create_directories(ssd / "Backup/20260212_raw/S/DCIM/100CANON");
  fs::create_directories(card / "dcim/100CANON");  // in any case
  fs::create_directories(sony / "PRIVATE/M4ROOT");
  const std::string backup = (ssd / "Backup").string();
  EXPECT_TRUE(is_backup_disk(ssd.path().string(), {"", backup}));
  EXPECT_FALSE(is_backup_disk(ssd.path().string(), {}));
  EXPECT_FALSE(is_backup_disk(card.path().string(), {(card / "backup").string()}));
  EXPECT_FALSE(is_backup_disk(sony.path().string(), {sony.path().string()}));
}

// A second backup disk is known by what earlier runs left in a working
// folder at its root or up to two levels down; a card stays a card.
TEST(BackupVolumesTest, AVolumeHoldingThisProgramsLayoutIsABackupDisk) {
  const struct {
    std::vector<std::string> files;
    bool backup;
  } cases[] = {
      {{"Backup/20261218_raw/S/DCIM/100CANON/IMG_0001.CR3", "Backup/checksums/20261218-101500_S.md5"}, true},
      {{"checksums/20261218-101500_S.md5", "20261218_raw/S/IMG_0001.CR3"}, true},
      {{"Work/2026/checksums/a.md5"}, true},
      {{"Backup/reports/20261218-101500.html", "Backup/reports/20261218-101500.json"}, true},
      {{"Work/2026/Backup/checksums/a.md5"}, false},  // deeper than a scan looks
      {{"Backup/checksums/notes.txt", "Backup/reports/a.json"}, false},
      {{".hidden/checksums/a.md5"}, false},
      {{"DCIM/100CANON/IMG_0001.CR3", "checksums/a.md5"}, false},  // a camera folder: a card
      {{"DCIM/100CANON/IMG_0001.CR3"}, false},
  };
  for (const auto& c : cases) {
    TempDir volume;
    for (const std::string& file : c.files) write_file(volume / file, "x");
    EXPECT_EQ(is_backup_disk(volume.path().string(), {}), c.backup) << c.files.front();
  }
}

// Volumes in folders, listed by an in-memory source.
class BackupDiskScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    HardwareManager::_reset_caches();
    source_.listing.answered = true;
  }
  void add(const fs::path& mount_point) {
    DiskEntry disk;
    disk.device_identifier = "disk" + std::to_string(10 + source_.listing.disks.size());
    disk.mount_point = mount_point.string();
    source_.listing.disks.push_back(disk);
  }
  std::vector<std::string> listed(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const SDCard& c : VolumeManager::get_all_cards(folders)) out.push_back(c.mount_point);
    return out;
  }
  testing::FakeDiskSource source_;
  ScopedDiskSource scoped_{&source_};
};

TEST_F(BackupDiskScanTest, TheDisksOfTheWorkingAndNasFoldersAreNeitherListedNorGivenASerial) {
  TempDir ssd, nas_disk, card;
  // A backup disk holds earlier copies, photos included.
  write_file(ssd / "Backup/20260212_raw/S/DCIM/100CANON/IMG_0001.CR3", "raw");
  write_file(nas_disk / "Share/20260212_raw/S/DCIM/100CANON/IMG_0001.CR3", "raw");
  write_file(card / "DCIM/100CANON/IMG_0002.CR3", "raw");
  add(ssd.path());
  add(nas_disk.path());
  add(card.path());

  EXPECT_EQ(listed({(ssd / "Backup").string(), (nas_disk / "Share").string()}),
            std::vector<std::string>{card.path().string()});
  EXPECT_FALSE(fs::exists(ssd / "SN.txt"));
  EXPECT_FALSE(fs::exists(nas_disk / "SN.txt"));
  EXPECT_TRUE(fs::exists(card / "SN.txt"));
  // A folder on the card leaves it a card: the Start refuses that folder.
  EXPECT_EQ(listed({(card / "Backup").string(), (ssd / "Backup").string()}).size(), 2u);
}

class BackupDiskRunTest : public testing::ControllerTest {};

// On real mounted volumes: the disk holding the working folder is neither
// copied, marked nor ejected with the cards; a working folder on a card
// ends the run before anything is written to the card.
TEST_F(BackupDiskRunTest, AutoEjectLeavesTheBackupDiskAndAFolderOnACardIsRefused) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage ssd("QVK SSD", 32), card("QVK CARD", 32), other("QVK OTHER", 32);
  write_file(ssd.mount_point() / "Backup/20260101_raw/S/DCIM/100CANON/IMG_0009.CR3", "earlier copy");
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", "raw");
  write_file(other.mount_point() / "DCIM/100CANON/IMG_0001.CR3", "raw");  // a new card: no SN.txt yet
  use_cards({&ssd, &card});

  config.AUTO_EJECT.set(true);
  const fs::path work = ssd.mount_point() / "Backup";
  RunRecords r = run_backup(work);
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_TRUE(fs::exists(work / "20260212_raw/20260212_101500_Canon-EOS-R5_1/DCIM/100CANON/IMG_0001.CR3"));
  EXPECT_FALSE(fs::exists(ssd.mount_point() / "SN.txt"));
  // Not copied into itself: the only photo folders are the earlier one and the card's.
  int raw_folders = 0;
  for (const auto& e : fs::directory_iterator(work)) raw_folders += e.path().filename().string().ends_with("_raw");
  EXPECT_EQ(raw_folders, 2);
  EXPECT_TRUE(logged(r.logs, "INFO", "已成功退出磁碟: " + card.mount_point().string()));
  EXPECT_TRUE(default_disk_source().is_mounted(ssd.mount_point().string()));
  EXPECT_FALSE(default_disk_source().is_mounted(card.mount_point().string()));

  use_cards({&other});
  r = run_backup(other.mount_point() / "Backup");
  EXPECT_TRUE(logged(r.logs, "ERROR", "工作目錄位於記憶卡 QVK OTHER 上，不進行備份"));
  EXPECT_EQ(r.final_status(), "發生錯誤");
  // Refused before anything is written: no working folder, no SN.txt, no claim.
  std::vector<std::string> on_card;
  for (const auto& e : fs::directory_iterator(other.mount_point())) on_card.push_back(e.path().filename().string());
  EXPECT_EQ(on_card, std::vector<std::string>{"DCIM"});
  EXPECT_TRUE(default_disk_source().is_mounted(other.mount_point().string()));
}

// A second backup disk under the desktop's mount folder, holding an earlier
// backup, beside the disk of the working folder: never copied, never given
// an SN.txt, never ejected.
TEST_F(BackupDiskRunTest, ASecondBackupDiskHoldingAnEarlierBackupIsNoCard) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage backup("QVK BK", 32), card("QVK CARD2", 32);
  write_file(backup.mount_point() / "Backup/20261218_raw/S/DCIM/100CANON/IMG_0009.CR3", "earlier copy");
  write_file(backup.mount_point() / "Backup/checksums/20261218-101500_S.md5", "x  20261218_raw/S/DCIM\n");
  write_file(card.mount_point() / "DCIM/100CANON/IMG_0001.CR3", "raw");
  use_cards({&backup, &card});
  config.AUTO_EJECT.set(true);
  const fs::path work = dir_ / "wp";
  fs::create_directories(work);
  RunRecords r = run_backup(work);
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_FALSE(fs::exists(backup.mount_point() / "SN.txt"));
  for (const auto& e : fs::recursive_directory_iterator(work))
    EXPECT_NE(e.path().filename(), "IMG_0009.CR3") << e.path();
  EXPECT_TRUE(default_disk_source().is_mounted(backup.mount_point().string()));
  EXPECT_FALSE(default_disk_source().is_mounted(card.mount_point().string()));
}

}  // namespace
}  // namespace quorvel
