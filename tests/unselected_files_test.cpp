// Camera files that no ending list selects: found in the videos' walk, named
// in one WARNING per card, and a run that leaves them on a card does not end
// as done.

#include "core/unselected_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "card_image.h"
#include "controller_fixture.h"
#include "test_support.h"
#include "utils/camera_endings.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::logged;
using testing::RunRecords;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names(std::vector<std::string> paths) {
  for (auto& p : paths) p = fs::path(p).filename().string();
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(CameraEndingsTest, MakersRawFormatsAndCameraVideosAreKnownInAnyCase) {
  const struct {
    const char* name;
    const char* ending;
  } cases[] = {
      {"IMG_0001.CR3", ".cr3"},   {"DSC_0001.NEF", ".nef"}, {"_DSF0001.RAF", ".raf"},
      {"P1000001.RW2", ".rw2"},   {"GOPR0001.GPR", ".gpr"}, {"IMG_0001.HIF", ".hif"},
      {"A001_C002.braw", ".braw"}, {"A001.R3D", ".r3d"},    {"00001.M2TS", ".m2ts"},
      {"clip.MXF", ".mxf"},       {"notes.txt", ""},        {"GL010001.LRV", ""},
      {"SN.txt", ""},             {"archive.tar.gz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(camera_ending_of(c.name), c.ending) << c.name;
}

TEST(UnselectedFilesTest, TheVideoWalkAlsoFindsCameraFilesNoListSelects) {
  TempDir card;
  for (const char* file : {"DCIM/100CANON/IMG_1.CR3", "DCIM/100CANON/IMG_2.JPG", "DCIM/100CANON/IMG_3.HIF",
                           "PRIVATE/M4ROOT/CLIP/C0001.MP4", "A001/A001_C001.BRAW", "A001/A001_C002.braw",
                           "MISC/notes.txt", "DCIM/100CANON/._IMG_4.CR2"})
    write_file(card / file, "x");
  const VideoWalk walk =
      find_videos_and_unselected(card.path().string(), {".cr3", ".jpg"}, {".mp4", ".mov"}, nullptr);
  EXPECT_EQ(names(walk.videos), (std::vector<std::string>{"C0001.MP4"}));
  EXPECT_EQ(names(walk.unselected), (std::vector<std::string>{"A001_C001.BRAW", "A001_C002.braw", "IMG_3.HIF"}));
  EXPECT_EQ(unselected_files_message(walk.unselected), "卡片上有 3 個 .braw、.hif 檔案不在副檔名清單中，未備份");
}

class UnselectedRunTest : public testing::ControllerTest {};

// The card's listed files are backed up; the others are named, and the run
// says it did not back up everything. A new card holding only such files is
// still a card with media, so the run tells about it instead of finding none.
TEST_F(UnselectedRunTest, ARunLeavingCameraFilesOnACardEndsInAnError) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage mixed("QVU MIXED", 32), video_only("QVU BRAW", 32);
  write_file(mixed.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(mixed.mount_point() / "DCIM/100CANON/IMG_0001.CR3", "raw");
  write_file(mixed.mount_point() / "DCIM/100CANON/IMG_0002.HEIF", "heif");
  write_file(mixed.mount_point() / "DCIM/100CANON/IMG_0003.HEIF", "heif");
  write_file(mixed.mount_point() / "DCIM/100CANON/.IMG_0004.CR3", "raw");  // left out for its leading dot
  write_file(video_only.mount_point() / "A001/A001_C001.braw", "braw");
  use_cards({&mixed, &video_only});

  RunRecords r = run_backup(work_);
  EXPECT_TRUE(logged(r.logs, "WARNING", "卡片上有 2 個 .heif 檔案不在副檔名清單中，未備份 (QVU MIXED)"));
  EXPECT_TRUE(logged(r.logs, "WARNING", "卡片上有 1 個 .braw 檔案不在副檔名清單中，未備份 (QVU BRAW)"));
  // The card is named once at the end, with both reasons; its row does not
  // say done though all it took was copied.
  std::string end_line;
  for (const auto& l : r.logs)
    if (l.level == "ERROR" && l.message.find("以下項目發生錯誤") != std::string::npos) end_line = l.message;
  EXPECT_NE(end_line.find("QVU MIXED (1 個檔名以「.」開頭的檔案未備份；2 個檔案不在副檔名清單中)"), std::string::npos)
      << end_line;
  EXPECT_EQ(end_line.find("QVU MIXED", end_line.find("QVU MIXED") + 1), std::string::npos) << end_line;
  EXPECT_NE(end_line.find("QVU BRAW (1 個檔案不在副檔名清單中)"), std::string::npos) << end_line;
  EXPECT_EQ(r.actions("QVU MIXED").back(), "cancel:files left");
  EXPECT_EQ(r.final_status(), "發生錯誤");
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/20260212_101500_Canon-EOS-R5_1/DCIM/100CANON/IMG_0001.CR3"));

  // With the endings listed, the same cards back up completely.
  config.VIDEO_EXTENSIONS.set({".mp4", ".braw"});
  config.IMAGE_EXTENSIONS.set({".jpg", ".heif", ".cr3"});
  fs::remove(mixed.mount_point() / "DCIM/100CANON/.IMG_0004.CR3");
  r = run_backup(work_);
  EXPECT_EQ(r.actions("QVU MIXED").back(), "finish");
  EXPECT_FALSE(logged(r.logs, "WARNING", "不在副檔名清單中"));
  EXPECT_EQ(r.final_status(), "備份完成");
}

}  // namespace
}  // namespace quorvel
