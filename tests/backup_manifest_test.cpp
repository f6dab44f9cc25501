// The checksum manifest of a whole backup on real exFAT card images, checked
// with md5sum as a user would years later.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::start_run;
using testing::CardImage;
using testing::flip_a_bit;
using testing::line_count;
using testing::logged;
using testing::manifests_in;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::write_file;

const std::string kSerial = "20260212_101500_Canon-EOS-R5_9";

// The copies in a working folder: its regular files outside hidden folders,
// the manifests' and the reports' folders, relative to it.
std::set<std::string> placed_files(const fs::path& work) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name[0] == '.' || (it.depth() == 0 && (name == "checksums" || name == "reports"))) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec)) files.insert(fs::relative(it->path(), work).string());
  }
  return files;
}

// What the working folder's manifests list, each manifest checked with
// md5sum -c as it goes.
std::set<std::string> listed_files(const fs::path& work) {
  std::set<std::string> listed;
  for (const fs::path& manifest : manifests_in(work)) {
    const auto check = testing::check_manifest(work, manifest.string());
    EXPECT_EQ(check.status, 0) << manifest << "\n" << read_file(manifest) << check.output;
    std::istringstream lines(read_file(manifest));
    for (std::string line; std::getline(lines, line);) listed.insert(line.substr(34));  // no escaped names here
  }
  return listed;
}

class BackupManifestTest : public testing::ControllerTest {
 protected:
  // A card with photos of two days (one in the card's date, one later), a
  // RAW file and a video, with names a shell or a list would trip over.
  void fill(const CardImage& card) {
    write_file(card.mount_point() / "SN.txt", kSerial);
    testing::make_photo(card.mount_point() / "DCIM/100CANON/IMG 0001 'a' {b}.JPG", "Canon EOS R5",
                        "2026:02:12 10:15:00");
    testing::make_photo(card.mount_point() / "DCIM/100CANON/-IMG_0002.JPG", "Canon EOS R5", "2026:02:14 07:00:00");
    write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0003.CR3", 300000, 'r');
    write_bytes(card.mount_point() / "PRIVATE/M4ROOT/CLIP/C0001 #1.MP4", 700000, 'v');
    use_cards({&card});
  }
  // A run into work (made first); its log lines.
  std::vector<LogRecord> run_logs(const fs::path& work) {
    fs::create_directories(work);
    return run_backup(work).logs;
  }
};

TEST_F(BackupManifestTest, Md5sumChecksTheRunWithAndWithoutExifResortAndCatchesAChangedByte) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  CardImage card("QVM A", 32);
  fill(card);
  for (const bool resort : {false, true}) {
    SCOPED_TRACE(resort ? "EXIF re-sort" : "no re-sort");
    config.ORGANIZE_BY_EXIF.set(resort);
    const fs::path work = dir_ / (resort ? "resorted" : "plain");
    const auto logs = run_logs(work);

    const auto manifests = manifests_in(work);
    ASSERT_EQ(manifests.size(), 1u);
    const std::string name = manifests[0].filename().string();
    EXPECT_EQ(name.size(), std::string("20261215-104500_").size() + kSerial.size() + 4) << name;
    EXPECT_EQ(name.substr(name.size() - kSerial.size() - 4), kSerial + ".md5");
    EXPECT_TRUE(logged(logs, "INFO", name));
    EXPECT_EQ(line_count(manifests[0]), 4u);
    const auto check = testing::check_manifest(work, manifests[0].string());
    EXPECT_EQ(check.status, 0) << check.output;
    // The photo of another day is listed where the re-sort put it.
    const fs::path moved = work / (resort ? "20260214_raw" : "20260212_raw") / kSerial / "DCIM/100CANON/-IMG_0002.JPG";
    ASSERT_TRUE(fs::exists(moved));
    EXPECT_NE(read_file(manifests[0]).find(fs::relative(moved, work).string()), std::string::npos);

    std::fstream copy(work / "20260212_Video" / kSerial / "PRIVATE/M4ROOT/CLIP/C0001 #1.MP4",
                      std::ios::in | std::ios::out | std::ios::binary);
    copy.seekp(1234);
    copy.put('\x01');
    copy.close();
    const auto after = testing::check_manifest(work, manifests[0].string());
    EXPECT_NE(after.status, 0);
    EXPECT_NE(after.output.find("C0001 #1.MP4: FAILED"), std::string::npos) << after.output;
  }
}

TEST_F(BackupManifestTest, OnlyVerifiedCopiesAreListedAndNothingWithoutVerificationOrAfterAStop) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  CardImage card("QVM B", 32);
  fill(card);

  // A copy that fails its verification is left out, with a WARNING.
  controller_.set_copier_hook([](Copier& copier) {
    copier.set_before_verify_hook([](const std::string& target) {
      if (fs::path(target).filename() != "IMG_0003.CR3") return;
      std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(10);
      f.put('\x55');
    });
  });
  auto logs = run_logs(dir_ / "failed");
  auto manifests = manifests_in(dir_ / "failed");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(line_count(manifests[0]), 3u);
  EXPECT_EQ(read_file(manifests[0]).find("IMG_0003.CR3"), std::string::npos);
  EXPECT_TRUE(logged(logs, "WARNING", "1 個"));
  EXPECT_EQ(testing::check_manifest(dir_ / "failed", manifests[0].string()).status, 0);
  controller_.set_copier_hook(nullptr);

  // Checksums off: nothing was verified, so nothing is listed.
  config.ENABLE_CHECKSUM.set(false);
  run_logs(dir_ / "unchecked");
  EXPECT_TRUE(manifests_in(dir_ / "unchecked").empty());
  config.ENABLE_CHECKSUM.set(true);

  // Stopped in the middle of the transfer: every copy that verified (and
  // so was placed) is listed.
  auto options = config.RSYNC_OPTIONS.get();
  options.push_back("--bwlimit=200");
  config.RSYNC_OPTIONS.set(options);
  const fs::path stopped = dir_ / "stopped";
  fs::create_directories(stopped);
  start_run(controller_, stopped.string(), std::nullopt, false);
  for (int i = 0; i < 1000 && placed_files(stopped).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  controller_.stop_backup();
  controller_.wait_for_run();
  const auto placed = placed_files(stopped);
  ASSERT_FALSE(placed.empty());
  EXPECT_LT(placed.size(), 4u) << "the stop came after the last copy";
  EXPECT_EQ(listed_files(stopped), placed);
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A later run finds the photos complete and verifies nothing, so the run in
// which the card was pulled is the only one that can list them.
TEST_F(BackupManifestTest, APulledCardStillListsThePhotosThatVerified) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  CardImage card("QVM PULL", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  testing::make_photo(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "Canon EOS R5", "2026:02:12 10:15:00");
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0002.CR3", 200000, 'r');
  write_bytes(card.mount_point() / "PRIVATE/M4ROOT/CLIP/C0001.MP4", 500000, 'v');
  use_cards({&card});
  const std::string mount = card.mount_point().string();
  controller_.set_copier_hook([mount](Copier& copier) {
    copier.set_before_verify_hook([mount](const std::string& target) {
      if (fs::path(target).filename() == "C0001.MP4") run_process({"umount", "-l", mount}, std::chrono::seconds(10));
    });
  });
  const fs::path work = dir_ / "work";
  const auto logs = run_logs(work);

  ASSERT_TRUE(logged(logs, "ERROR", "在複製過程中被異常退出"));
  const auto manifests = manifests_in(work);
  ASSERT_EQ(manifests.size(), 1u);
  const std::string text = read_file(manifests[0]);
  EXPECT_NE(text.find("IMG_0001.JPG"), std::string::npos) << text;
  EXPECT_NE(text.find("IMG_0002.CR3"), std::string::npos) << text;
  // rsync had read the whole video off the card before it went, and its
  // copy is checked against that read: it is verified and listed too.
  EXPECT_NE(text.find("C0001.MP4"), std::string::npos) << text;
  EXPECT_EQ(testing::check_manifest(work, manifests[0].string()).status, 0);
}

// A folder pattern without the date puts two dates into one raw folder, and
// each date group re-sorts it: photos one group's re-sort moved for the
// other are listed where they went.
TEST_F(BackupManifestTest, DateGroupsSharingARawFolderKeepEveryManifestTrue) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  const std::string serial_a = "20260212_101500_Canon-EOS-R5_1", serial_b = "20260213_101500_Canon-EOS-R5_2";
  CardImage a("QVM DAY A", 32), b("QVM DAY B", 32);
  write_file(a.mount_point() / "SN.txt", serial_a);
  write_file(b.mount_point() / "SN.txt", serial_b);
  testing::make_photo(a.mount_point() / "DCIM/100CANON/A_0001.JPG", "Canon EOS R5", "2026:02:12 10:15:00");
  testing::make_photo(b.mount_point() / "DCIM/100CANON/B_0001.JPG", "Canon EOS R5", "2026:02:13 10:15:00");
  write_bytes(b.mount_point() / "PRIVATE/M4ROOT/CLIP/B_0001.MP4", 300000, 'v');
  use_cards({&a, &b});
  config.TARGET_FOLDER_STRUCTURE.set("Backup{後綴}");
  config.ORGANIZE_BY_EXIF.set(true);
  config.MAX_WORKERS.set(2);
  const fs::path work = dir_ / "work";
  const fs::path b_photo_folder = work / "Backup_raw" / serial_b / "DCIM/100CANON";
  // Card A's re-sort runs once card B's photos are placed; card B's group
  // ends after card A's manifest is written.
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string& target) {
      const std::string name = fs::path(target).filename().string();
      if (name == "A_0001.JPG") {
        wait_for([&] {
          return fs::exists(b_photo_folder / "B_0001.JPG") &&
                 testing::hidden_entries(work / "Backup_raw" / serial_b).empty();
        });
      } else if (name == "B_0001.MP4") {
        wait_for([&] {
          for (const auto& m : manifests_in(work)) {
            if (m.filename().string().find(serial_a) != std::string::npos) return true;
          }
          return false;
        });
      }
    });
  });
  run_logs(work);

  const auto manifests = manifests_in(work);
  ASSERT_EQ(manifests.size(), 2u);
  for (const fs::path& manifest : manifests) {
    SCOPED_TRACE(manifest.filename().string());
    const auto check = testing::check_manifest(work, manifest.string());
    EXPECT_EQ(check.status, 0) << read_file(manifest) << check.output;
  }
}

// Turning the re-sort on for a later run moves only that run's copies: the
// photos of earlier runs stay where their manifests list them.
TEST_F(BackupManifestTest, AReSortMovesOnlyTheRunsOwnCopies) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  CardImage card("QVM LATER", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  testing::make_photo(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "Canon EOS R5", "2026:02:14 07:00:00");
  use_cards({&card});
  const fs::path work = dir_ / "work";
  run_logs(work);
  testing::make_photo(card.mount_point() / "DCIM/100CANON/IMG_0002.JPG", "Canon EOS R5", "2026:02:14 08:00:00");
  config.ORGANIZE_BY_EXIF.set(true);
  run_logs(work);

  const std::string earlier = "20260212_raw/" + kSerial + "/DCIM/100CANON/IMG_0001.JPG";
  const std::string own = "20260214_raw/" + kSerial + "/DCIM/100CANON/IMG_0002.JPG";
  EXPECT_EQ(placed_files(work), (std::set<std::string>{earlier, own}));
  EXPECT_EQ(listed_files(work), (std::set<std::string>{earlier, own}));
  EXPECT_EQ(manifests_in(work).size(), 2u);
}

// With the re-sort on, an earlier copy in the photo's date folder that
// rotted (one byte changed, size and time kept) is named in an ERROR, once,
// as without the re-sort; the card's photo goes under the first free name
// beside it and the damaged copy is never replaced.
TEST_F(BackupManifestTest, AReSortNamesARottedEarlierCopyAndKeepsTheCardsPhotoBesideIt) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  CardImage card("QVM ROT", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  const fs::path photo = card.mount_point() / "DCIM/100CANON/IMG_0001.JPG";
  testing::make_photo(photo, "Canon EOS R5", "2026:02:14 07:00:00");
  use_cards({&card});
  config.ORGANIZE_BY_EXIF.set(true);
  const fs::path work = dir_ / "work";
  run_logs(work);
  const fs::path folder = work / "20260214_raw" / kSerial / "DCIM/100CANON";
  const fs::path earlier = folder / "IMG_0001.JPG";
  ASSERT_TRUE(fs::exists(earlier));
  flip_a_bit(earlier, fs::file_size(earlier) / 2);
  const std::string rotted = read_file(earlier);

  const auto logs = run_logs(work);
  EXPECT_TRUE(logged(logs, "ERROR", "內容卻不同 (可能已損壞)，未當作備份: " + earlier.string()));
  EXPECT_EQ(read_file(earlier), rotted);  // never replaced
  EXPECT_EQ(read_file(folder / "IMG_0001_1.JPG"), read_file(photo));
  // The next run finds the card's photo beside it and names the damaged copy no more.
  const auto again = run_logs(work);
  EXPECT_FALSE(logged(again, "ERROR", "內容卻不同"));
  EXPECT_EQ(read_file(earlier), rotted);
  EXPECT_FALSE(fs::exists(folder / "IMG_0001_2.JPG"));
}

// Next shoot, same card: another photo with the name, size and second of
// one backed up before. The earlier copy still gives the digest its manifest
// lists, so it is not called damaged: the new photo goes beside it under a
// free name (the WARNING). An earlier copy that rotted is still named in an
// ERROR.
TEST_F(BackupManifestTest, AnotherPhotoOfTheSameNameIsNotCalledADamagedCopy) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVM NEXT", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  const fs::path photo = card.mount_point() / "DCIM/100CANON/IMG_0001.JPG";
  use_cards({&card});
  const struct {
    const char* name;
    bool rotted;  // else the card holds another photo
  } cases[] = {{"next shoot", false}, {"earlier copy rotted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path work = dir / "work";
    write_bytes(photo, 150000, 'a');
    run_logs(work);
    const fs::path folder = work / "20260212_raw" / kSerial / "DCIM/100CANON";
    const fs::path earlier = folder / "IMG_0001.JPG";
    ASSERT_TRUE(fs::exists(earlier));
    const fs::path changed = c.rotted ? earlier : photo;
    flip_a_bit(changed, fs::file_size(changed) / 2);

    const auto logs = run_logs(work);
    EXPECT_EQ(logged(logs, "ERROR", "內容卻不同 (可能已損壞)，未當作備份: " + earlier.string()), c.rotted);
    EXPECT_TRUE(logged(logs, "WARNING", "新檔案改存為 " + (folder / "IMG_0001_1.JPG").string()));
    EXPECT_EQ(read_file(folder / "IMG_0001_1.JPG"), read_file(photo));
    std::string listed;
    for (const fs::path& manifest : manifests_in(work)) listed += read_file(manifest);
    EXPECT_NE(listed.find("  20260212_raw/" + kSerial + "/DCIM/100CANON/IMG_0001_1.JPG\n"), std::string::npos);
  }
}

// A program killed while its re-sort moves photos leaves their lines naming
// where they were copied: the next run lists each where it lies.
TEST_F(BackupManifestTest, AKillDuringTheReSortIsMadeGoodByTheNextRun) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_PHOTO_TOOLS();
  CardImage card("QVM RESORT", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  // RAW photos are read by exiftool one at a time: a re-sort long enough to
  // be killed in.
  const fs::path first = card.mount_point() / "DCIM/100CANON/DSC_0100.NEF";
  testing::make_photo(first, "Canon EOS R5", "2026:02:14 07:00:00");
  for (int i = 101; i < 112; ++i) fs::copy_file(first, first.parent_path() / ("DSC_0" + std::to_string(i) + ".NEF"));
  const fs::path work = dir_ / "work";
  fs::create_directories(work);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // the driver and what it started die together
    const int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(QUORVEL_BUILD_DIR "/tests/quorvel_backup_driver", "quorvel_backup_driver", work.c_str(), "--card",
          card.mount_point().c_str(), "--set", "ORGANIZE_BY_EXIF=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path moved_to = work / "20260214_raw" / kSerial / "DCIM/100CANON";
  const bool moving = wait_for([&] { return !placed_files(moved_to).empty(); }, std::chrono::seconds(60));
  ::kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(moving) << "the re-sort never began";

  use_cards({&card});
  config.ORGANIZE_BY_EXIF.set(true);
  run_logs(work);
  const auto placed = placed_files(work);
  EXPECT_GE(placed.size(), 12u);
  EXPECT_EQ(listed_files(work), placed);
}

// A program killed in the middle of a card's copy leaves every copy it had
// placed listed in a manifest, before any later run and whatever card that
// run sees.
TEST_F(BackupManifestTest, AKilledCopyLeavesEveryPlacedCopyListed) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVM KILLCP", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  for (int i = 0; i < 40; ++i) {
    write_bytes(card.mount_point() / ("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG"), 100000,
                static_cast<char>('a' + i));
  }
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // the driver and what it started die together
    const int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl(QUORVEL_BUILD_DIR "/tests/quorvel_backup_driver", "quorvel_backup_driver", work.c_str(), "--card",
          card.mount_point().c_str(), "--rsync-option", "--bwlimit=300", static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool placing = wait_for([&] { return placed_files(work).size() >= 3; }, std::chrono::seconds(60));
  ::kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(placing) << "no copy was placed";
  const auto placed = placed_files(work);
  const auto listed = listed_files(work);
  ASSERT_LT(placed.size(), 40u) << "the kill came after the copy";
  for (const std::string& name : listed) EXPECT_TRUE(placed.count(name)) << name;
  // The kill may fall between a copy's placing and its line.
  EXPECT_GE(listed.size() + 1, placed.size());
}

}  // namespace
}  // namespace quorvel
