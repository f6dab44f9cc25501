// EXIF re-organisation with real photos (ImageMagick + exiftool).

#include "core/exif_organizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "card_image.h"
#include "config/config.h"
#include "test_photos.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::logged;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each test builds its tree below work_, runs the organizer and checks both the files on disk and
// the summary line. The date in a photo decides its folder: 2026:02:13 leads to 20260213_raw, with
// the path below the old date folder kept.
class ExifOrganizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_PHOTO_TOOLS();
    // Empties the log bus, so that the records a test takes later are its own and not those of a
    // test before it.
    testing::drain_bus();
  }
  void TearDown() override { testing::drain_bus(); }
  void photo(const std::string& relative, const std::optional<std::string>& date) {
    testing::make_photo(work_ / relative, "TestCam", date);
  }
  // Runs the usual case: the folder 20260212_raw, with work_ as the place where other date folders
  // are made. A null stop means the run cannot be ended early.
  void organize(const std::atomic<bool>* stop = nullptr) {
    organize_folder_by_exif((work_ / "20260212_raw").string(), work_.string(), "_raw", config.RAW_EXTENSIONS.get(), stop);
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path work_ = dir_ / "work";
};

TEST_F(ExifOrganizerTest, MovesPhotosToTheirOwnDateAndRemovesEmptiedFolders) {
  // A already lies in the folder of its own date, so it is the one file counted as not moved.
  photo("20260212_raw/S/DCIM/100X/A.JPG", "2026:02:12 10:00:00");
  photo("20260212_raw/S/DCIM/100X/B.JPG", "2026:02:13 10:00:00");
  photo("20260212_raw/S/DCIM/100X/D.NEF", "2026:02:14 09:00:00");
  photo("20260212_raw/S/DCIM/101X/E.JPG", "2026:02:13 11:00:00");
  // Its date differs from the folder's, yet a name with a leading dot is neither moved nor
  // counted.
  photo("20260212_raw/S/DCIM/100X/.hidden.JPG", "2026:02:13 10:00:00");
  // Plain text under a photo's name gives no capture date, so the file goes to NA_raw and counts
  // both as moved and as without EXIF.
  write_file(work_ / "20260212_raw/S/DCIM/100X/C.PNG", "not a photo with EXIF");
  fs::create_directories(work_ / "20260212_raw/S/MISC/EMPTY");
  // Another card's transfer into the same folder: unverified copies and an
  // empty staging folder stay where they are.
  photo("20260212_raw/T/.quorvel-incoming-ab12cd/DCIM/F.JPG", "2026:02:13 10:00:00");
  fs::create_directories(work_ / "20260212_raw/U/.quorvel-incoming-ef34gh");

  Moves moves;
  // Called directly, not through organize(), because this test also wants the record of moves,
  // from full old path to full new path.
  organize_folder_by_exif((work_ / "20260212_raw").string(), work_.string(), "_raw", config.RAW_EXTENSIONS.get(), nullptr, &moves);

  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/T/.quorvel-incoming-ab12cd/DCIM/F.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/U/.quorvel-incoming-ef34gh"));
  EXPECT_EQ(moves[(work_ / "20260212_raw/S/DCIM/101X/E.JPG").string()],
            (work_ / "20260213_raw/S/DCIM/101X/E.JPG").string());
  // B, C, D and E. The photo that stayed, the hidden one and the one in the staging folder must
  // not appear here.
  EXPECT_EQ(moves.size(), 4u);
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/S/DCIM/100X/A.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/S/DCIM/100X/.hidden.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260213_raw/S/DCIM/100X/B.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260213_raw/S/DCIM/101X/E.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260214_raw/S/DCIM/100X/D.NEF"));
  EXPECT_TRUE(fs::exists(work_ / "NA_raw/S/DCIM/100X/C.PNG"));
  // 101X was emptied by the moves; MISC held only an empty folder, so it stays.
  EXPECT_FALSE(fs::exists(work_ / "20260212_raw/S/DCIM/101X"));
  EXPECT_FALSE(fs::exists(work_ / "20260212_raw/S/MISC/EMPTY"));
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/S/MISC"));
  auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "INFO", "📂 開始 EXIF 整理: 20260212_raw"));
  // The five files are A to E: four moved and one left in place. The one without EXIF, C, is
  // already among the four moved.
  EXPECT_TRUE(
      logged(records, "SUCCESS", "✅ EXIF 整理完成: 20260212_raw (共 5 檔, 移動 4, 無 EXIF 1, 不動 1)"));
}

TEST_F(ExifOrganizerTest, NeverReplacesADifferentFileAndDropsExactDuplicates) {
  photo("20260212_raw/S/IMG_1.JPG", "2026:02:13 10:00:00");
  photo("20260212_raw/S/IMG_2.JPG", "2026:02:13 10:00:01");
  photo("20260212_raw/S/IMG_3.JPG", "2026:02:13 10:00:02");
  // Another card's IMG_1 of that day already sits there, and IMG_1_1 too.
  write_file(work_ / "20260213_raw/S/IMG_1.JPG", "another photo");
  // With IMG_1 and IMG_1_1 both taken by other content, the next free name for the incoming photo
  // is IMG_1_2.
  write_file(work_ / "20260213_raw/S/IMG_1_1.JPG", "yet another photo");
  // IMG_2 was moved there before, byte for byte the same.
  fs::copy_file(work_ / "20260212_raw/S/IMG_2.JPG", work_ / "20260213_raw/S/IMG_2.JPG");
  // Read before the run, since the photo is no longer under this path afterwards.
  const std::string img1 = read_file(work_ / "20260212_raw/S/IMG_1.JPG");

  organize();

  EXPECT_EQ(read_file(work_ / "20260213_raw/S/IMG_1.JPG"), "another photo");
  EXPECT_EQ(read_file(work_ / "20260213_raw/S/IMG_1_1.JPG"), "yet another photo");
  EXPECT_EQ(read_file(work_ / "20260213_raw/S/IMG_1_2.JPG"), img1);
  // The target already holds the same bytes, so the source is dropped and no second, numbered copy
  // is made.
  EXPECT_FALSE(fs::exists(work_ / "20260212_raw/S/IMG_2.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260213_raw/S/IMG_2.JPG"));
  EXPECT_TRUE(fs::exists(work_ / "20260213_raw/S/IMG_3.JPG"));
  auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "WARNING", "IMG_1_2.JPG"));
  // All three count as moved: IMG_1 under a new name, IMG_2 as a dropped duplicate and IMG_3
  // plainly.
  EXPECT_TRUE(logged(records, "SUCCESS", "(共 3 檔, 移動 3, 無 EXIF 0, 不動 0)"));
}

// On an exFAT working drive, a raw date folder spelt with another case than
// the suffix makes a photo's destination the photo itself under another
// spelling (the FUSE driver gives the two different inode numbers). It must
// stay, never be deleted as its own duplicate; a real duplicate still goes.
TEST_F(ExifOrganizerTest, OnAnExfatDriveAPhotoIsNeverRemovedAsItsOwnDuplicate) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  testing::CardImage drive("QVEXIFCASE");
  const fs::path wf = drive.mount_point();
  photo("made/IMG_1.JPG", "2026:02:12 10:00:00");
  photo("made/IMG_2.JPG", "2026:02:13 10:00:00");
  // The suffix passed below is "_raw", so the destination worked out for IMG_1 is 20260212_raw,
  // which exFAT takes for this same folder.
  fs::create_directories(wf / "20260212_RAW/S/DCIM");
  fs::create_directories(wf / "20260213_raw/S/DCIM");
  fs::copy_file(work_ / "made/IMG_1.JPG", wf / "20260212_RAW/S/DCIM/IMG_1.JPG");
  fs::copy_file(work_ / "made/IMG_2.JPG", wf / "20260212_RAW/S/DCIM/IMG_2.JPG");
  fs::copy_file(work_ / "made/IMG_2.JPG", wf / "20260213_raw/S/DCIM/IMG_2.JPG");  // copied there before

  organize_folder_by_exif((wf / "20260212_RAW").string(), wf.string(), "_raw", config.RAW_EXTENSIONS.get());

  ASSERT_TRUE(fs::exists(wf / "20260212_RAW/S/DCIM/IMG_1.JPG"));
  EXPECT_EQ(read_file(wf / "20260212_RAW/S/DCIM/IMG_1.JPG"), read_file(work_ / "made/IMG_1.JPG"));
  EXPECT_FALSE(fs::exists(wf / "20260212_RAW/S/DCIM/IMG_2.JPG"));
  EXPECT_EQ(read_file(wf / "20260213_raw/S/DCIM/IMG_2.JPG"), read_file(work_ / "made/IMG_2.JPG"));
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(wf)) names.push_back(entry.path().string());
  // Each of the two date folders gives four entries: itself, S, DCIM and one photo. A ninth would
  // be a leftover temporary name.
  EXPECT_EQ(names.size(), 8u) << ::testing::PrintToString(names);  // no aside name left behind
  EXPECT_TRUE(logged(testing::take_log_records(), "SUCCESS", "(共 2 檔, 移動 1, 無 EXIF 0, 不動 1)"));
}

TEST_F(ExifOrganizerTest, StopEndsBeforeTheNextFileWithoutCleanUpOrSummary) {
  photo("20260212_raw/S/DCIM/100X/B.JPG", "2026:02:13 10:00:00");
  fs::create_directories(work_ / "20260212_raw/S/EMPTY");
  // Set before the run starts, so not even the first file is handled, though its date would send
  // it to 20260213_raw.
  std::atomic<bool> stop{true};
  organize(&stop);
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/S/DCIM/100X/B.JPG"));
  // An unstopped run removes empty folders, so this one remaining shows that the clean-up was
  // skipped too.
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/S/EMPTY"));
  auto records = testing::take_log_records();
  EXPECT_TRUE(logged(records, "WARNING", "EXIF 整理已中止"));
  EXPECT_FALSE(logged(records, "SUCCESS", "EXIF 整理完成"));
}

TEST_F(ExifOrganizerTest, FolderPatternOtherThanDatePlusSuffixAndMissingFolder) {
  photo("20260212/M_raw/S/IMG_1.JPG", "2026:02:12 10:00:00");
  // Taking "_raw" off the folder's name leaves "M", which cannot match a date, and the date folder
  // is made in work_, not beside M_raw.
  organize_folder_by_exif((work_ / "20260212/M_raw").string(), work_.string(), "_raw", config.RAW_EXTENSIONS.get());
  // "M" is never a capture date: the photo goes to a date folder in the working folder.
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/S/IMG_1.JPG"));
  // A folder that does not exist ends the call before the line that announces the start.
  organize_folder_by_exif((work_ / "missing_raw").string(), work_.string(), "_raw", config.RAW_EXTENSIONS.get());
  EXPECT_FALSE(logged(testing::take_log_records(), "INFO", "missing_raw"));
}

TEST_F(ExifOrganizerTest, AcrossFileSystemsCopiesWithTimesAndFailsCleanly) {
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  photo("20260212_raw/S/SMALL.JPG", "2026:02:13 10:00:00");
  photo("20260212_raw/S/LARGE.JPG", "2026:02:13 10:00:01");
  {
    // A JPEG with 300 KB of trailing data still carries its EXIF.
    std::string padding(300000, '\x55');
    // Appending puts the bytes after the JPEG's own data. The file then exceeds the 128 KB (131072
    // bytes) of the destination, so its copy must run out of space.
    std::FILE* f = std::fopen((work_ / "20260212_raw/S/LARGE.JPG").c_str(), "ab");
    std::fwrite(padding.data(), 1, padding.size(), f);
    std::fclose(f);
  }
  // Five hours back, so that a copy which got the current time instead of the source's would be
  // noticed.
  fs::last_write_time(work_ / "20260212_raw/S/SMALL.JPG",
                      fs::file_time_type::clock::now() - std::chrono::hours(5));
  const auto small_time = fs::last_write_time(work_ / "20260212_raw/S/SMALL.JPG");
  // A mount of its own on the target date folder: a rename cannot cross file systems, so each
  // photo has to be copied and its source then removed. It is held by pointer so that it can be
  // ended before the checks.
  auto destination = std::make_unique<testing::SmallTmpfs>(work_ / "20260213_raw", "128k");

  organize();

  // All that concerns the destination is gathered into variables first, because its content is
  // gone once the mount ends.
  const bool small_moved = fs::exists(work_ / "20260213_raw/S/SMALL.JPG");
  // Reading the time of a missing file would throw, so a failed move falls back to the expected
  // time and is told by small_moved alone.
  const auto moved_time = small_moved ? fs::last_write_time(work_ / "20260213_raw/S/SMALL.JPG") : small_time;
  const bool large_left = fs::exists(work_ / "20260212_raw/S/LARGE.JPG");
  const bool large_partial = fs::exists(work_ / "20260213_raw/S/LARGE.JPG");
  // Becomes true if the failed copy leaves a dot-named partial file behind.
  bool hidden_left = false;
  for (const auto& e : fs::directory_iterator(work_ / "20260213_raw/S"))
    hidden_left |= e.path().filename().string()[0] == '.';
  destination.reset();

  EXPECT_TRUE(small_moved);
  EXPECT_FALSE(fs::exists(work_ / "20260212_raw/S/SMALL.JPG"));
  EXPECT_EQ(moved_time, small_time);
  EXPECT_TRUE(large_left);
  EXPECT_FALSE(large_partial);
  EXPECT_FALSE(hidden_left);
  // Running out of space costs only the photo concerned: the source stays, no partial copy remains
  // and the error names the file.
  EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "移動失敗: LARGE.JPG → "));
}

}  // namespace
}  // namespace quorvel
