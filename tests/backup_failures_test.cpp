// Work after the copy that fails (a DNG conversion, a checksum manifest that
// cannot be written) fails the run, on real exFAT card images with the fake
// DNG converter.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "card_image.h"
#include "config/config.h"
#include "controller_fixture.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::logged;
using testing::ScopedEnv;
using testing::write_bytes;
using testing::write_file;

const std::string kSerial = "20260212_101500_NIKON-Z-6_5";

class BackupFailuresTest : public testing::ControllerTest {
 protected:
  void fill(const CardImage& card) {
    write_file(card.mount_point() / "SN.txt", kSerial);
    write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0001.NEF", 60000, 'a');
    write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0002.NEF", 60000, 'b');
    use_cards({&card});
    config.DNG_CONVERTER_PATH.set(QUORVEL_TEST_DIR "/fake_dng_converter");
  }
};

TEST_F(BackupFailuresTest, AConversionThatFailedOrMadeNoFilesFailsTheRun) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVF DNG", 32);
  fill(card);
  struct Case {
    const char* name;
    const char* exit_status;
    const char* write;
    const char* error;
  };
  for (const Case& c : {Case{"exits with 3", "3", "", "DNG 轉換失敗 (100NIKON) Code: 3"},
                        Case{"writes nothing", "0", "none", "DNG 轉換未產生檔案 (100NIKON): 2 個"}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv exit_status("FAKE_DNG_EXIT", c.exit_status);
    ScopedEnv write("FAKE_DNG_WRITE", std::string(c.write));
    const fs::path work = dir_ / c.name;
    fs::create_directories(work);
    const auto records = run_backup(work, /*dng=*/true);
    EXPECT_TRUE(logged(records.logs, "ERROR", c.error));
    EXPECT_FALSE(logged(records.logs, "SUCCESS", config.status_message("convert_complete")));
    EXPECT_TRUE(logged(records.logs, "ERROR", "以下項目發生錯誤: DNG " + kSerial));
    EXPECT_EQ(records.final_status(), "發生錯誤");
  }
}

// DNG files fill the working disk, so the manifest finds no room.
TEST_F(BackupFailuresTest, AManifestThatCannotBeWrittenFailsTheRun) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  CardImage card("QVF FULL", 32);
  fill(card);
  const fs::path small = dir_ / "small";
  testing::SmallTmpfs full_soon(small, "1m");
  ScopedEnv write("FAKE_DNG_WRITE", std::string("fill"));
  const auto records = run_backup(small, /*dng=*/true);
  EXPECT_TRUE(fs::exists(small / "20260212_raw" / kSerial / "DCIM/100NIKON/DSC_0002.NEF"));
  EXPECT_TRUE(logged(records.logs, "ERROR", "無法寫入校驗清單 (" + kSerial + ")"));
  EXPECT_TRUE(logged(records.logs, "ERROR", "校驗清單 20260212"));
  EXPECT_EQ(records.final_status(), "發生錯誤");
}

// Options in the settings that make rsync skip some files (--max-size) or
// leave some unnamed: the files it was asked for but never listed fail, and
// the log says once for the whole run where to look, also when the photos'
// and the videos' transfers both miss files.
TEST_F(BackupFailuresTest, RsyncOptionsThatSkipSomeFilesAreNamedOnceAsTheCause) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVF MAXSIZE", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0001.NEF", 2000, 'a');
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0002.NEF", 400000, 'b');
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0003.MOV", 2000, 'c');
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0004.MOV", 400000, 'd');
  use_cards({&card});
  auto options = config.RSYNC_OPTIONS.get();
  options.push_back("--max-size=100K");
  config.RSYNC_OPTIONS.set(options);
  fs::create_directories(work_);
  const auto records = run_backup(work_);
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw" / kSerial / "DCIM/100NIKON/DSC_0001.NEF"));
  EXPECT_FALSE(fs::exists(work_ / "20260212_raw" / kSerial / "DCIM/100NIKON/DSC_0002.NEF"));
  EXPECT_TRUE(logged(records.logs, "ERROR", "DSC_0002.NEF"));
  EXPECT_TRUE(logged(records.logs, "ERROR", "DSC_0004.MOV"));
  size_t hints = 0;
  for (const auto& r : records.logs) hints += r.message.find("請檢查設定中的 rsync 選項") != std::string::npos;
  EXPECT_EQ(hints, 1u);
  EXPECT_EQ(records.final_status(), "發生錯誤");
}

// Photos and videos whose names have a blank or a dot after their ending
// are not copied (many targets cannot hold such a name): the card names them
// in one WARNING and the run does not end as done.
TEST_F(BackupFailuresTest, NamesEndingInABlankOrADotAreNamedAndFailTheRun) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVF ENDS", 32);
  write_file(card.mount_point() / "SN.txt", kSerial);
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0001.NEF", 2000, 'a');
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0002.NEF.", 2000, 'b');
  write_bytes(card.mount_point() / "DCIM/100NIKON/DSC_0003.MOV ", 2000, 'c');
  ASSERT_TRUE(fs::exists(card.mount_point() / "DCIM/100NIKON/DSC_0002.NEF."));
  use_cards({&card});
  fs::create_directories(work_);
  const auto records = run_backup(work_);
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw" / kSerial / "DCIM/100NIKON/DSC_0001.NEF"));
  EXPECT_TRUE(logged(records.logs, "WARNING", "有 2 個檔名以空白或「.」結尾的照片或影片不會備份"));
  EXPECT_TRUE(logged(records.logs, "WARNING", "DSC_0002.NEF."));
  EXPECT_EQ(records.final_status(), "發生錯誤");
}

}  // namespace
}  // namespace quorvel
