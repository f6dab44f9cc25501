// The working disk drops off in the middle of a run: its mount folder stays
// behind, empty, under the same name. The run ends with an ERROR saying so,
// and nothing (no copy, no video, no manifest) is written into that folder.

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
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 20000, '1');
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0002.JPG", 20000, '2');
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
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(work_)) written.push_back(e.path());
  EXPECT_EQ(written, std::vector<std::string>{});
  EXPECT_FALSE(logged(r.logs, "SUCCESS", "處理完成"));
}

}  // namespace
}  // namespace quorvel
