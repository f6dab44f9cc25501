// The working disk drops off in the middle of a run: its mount folder stays
// behind, empty, under the same name. The run ends with an ERROR saying so,
// first, and nothing (no copy, no video, no manifest) is written into that
// folder. The copies that could not be read back are not backed up for that
// one reason: none is called a damaged copy.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card_image.h"
#include "controller_fixture.h"
#include "core/copier.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::logged;
using testing::write_bytes;
using testing::write_file;

class WorkingFolderLostTest : public testing::ControllerTest {};

TEST_F(WorkingFolderLostTest, TheRunEndsWithAnErrorAndWritesNothingIntoTheEmptyMountFolder) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  QUORVEL_REQUIRE_ROOT_FOR_MOUNTS();
  CardImage card("QVW DROP", 32);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  for (int i = 1; i <= 12; ++i) {
    write_bytes(card.mount_point() / ("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG"), 20000,
                static_cast<char>('a' + i));
  }
  write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0003.MP4", 20000, '3');
  fs::create_directories(work_);
  testing::SmallTmpfs disk(work_, "64m");

  // The disk goes as the first copy is about to be verified.
  std::atomic<bool> dropped{false};
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook([&](const std::string&) {
      if (!dropped.exchange(true)) ::umount2(work_.c_str(), MNT_DETACH);
    });
  });
  use_cards({&card});
  testing::RunRecords r = run_backup(work_);
  controller_.set_copier_hook(nullptr);

  ASSERT_TRUE(dropped);
  EXPECT_EQ(r.final_status(), "發生錯誤");
  EXPECT_TRUE(logged(r.logs, "ERROR", "工作目錄已無法存取: " + work_.string()));
  std::vector<std::string> errors;
  for (const auto& log : r.logs)
    if (log.level == "ERROR") errors.push_back(log.message);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("工作目錄已無法存取"), std::string::npos) << errors.front();
  for (const char* needless : {"校驗失敗", "未能完成備份", "rsync 傳輸失敗", "無法將檔案放入", "備份失敗"}) {
    EXPECT_FALSE(logged(r.logs, "ERROR", needless)) << needless;
  }
  EXPECT_EQ(r.actions("QVW DROP").back(), "cancel:error");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(work_)) written.push_back(e.path());
  EXPECT_EQ(written, std::vector<std::string>{});
  EXPECT_FALSE(logged(r.logs, "SUCCESS", "處理完成"));
}

}  // namespace
}  // namespace quorvel
