// Photos and videos whose names begin with "." are left out of a backup
// (rsync's filter): on a real exFAT card image, the run names them once per
// card and, as they stay on the card, does not end as done; it says nothing
// of what is no photo.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "card_image.h"
#include "controller_fixture.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::write_bytes;
using testing::write_file;

class HiddenMediaTest : public testing::ControllerTest {};

TEST_F(HiddenMediaTest, OneWarningPerCardNamesThePhotosAndVideosLeftOutForTheirLeadingDot) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVHIDDEN", 32), plain("QVHIDDEN 2", 32);
  write_file(card.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_3");
  write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 50000, 'a');
  write_bytes(card.mount_point() / "DCIM/100CANON/.IMG_0002.JPG", 50000, 'b');
  write_bytes(card.mount_point() / "DCIM/100CANON/._IMG_0001.JPG", 4096, 'c');       // macOS metadata
  write_bytes(card.mount_point() / ".Trashes/501/.IMG_0009.JPG", 50000, 'd');        // the card's trash
  write_bytes(card.mount_point() / "PRIVATE/M4ROOT/CLIP/.C0002.MP4", 80000, 'e');
  write_bytes(card.mount_point() / "A001/.A001_C003.BRAW", 80000, 'h');  // a camera ending no list holds
  write_file(plain.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_4");
  write_bytes(plain.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 50000, 'f');
  write_bytes(plain.mount_point() / "DCIM/100CANON/._IMG_0001.JPG", 4096, 'g');
  use_cards({&card, &plain});
  fs::create_directories(work_);
  const auto records = run_backup(work_);

  std::vector<std::string> warnings;
  for (const auto& r : records.logs) {
    if (r.level == "WARNING" && r.message.find("開頭的照片或影片不會備份") != std::string::npos) {
      warnings.push_back(r.message);
    }
  }
  ASSERT_EQ(warnings.size(), 1u);
  const std::string& line = warnings[0];
  EXPECT_NE(line.find("卡片 QVHIDDEN 有 3 個"), std::string::npos) << line;
  EXPECT_NE(line.find("DCIM/100CANON/.IMG_0002.JPG"), std::string::npos) << line;
  EXPECT_NE(line.find("PRIVATE/M4ROOT/CLIP/.C0002.MP4"), std::string::npos) << line;
  EXPECT_NE(line.find("A001/.A001_C003.BRAW"), std::string::npos) << line;
  EXPECT_EQ(line.find("._IMG_0001"), std::string::npos) << line;
  EXPECT_EQ(line.find(".IMG_0009"), std::string::npos) << line;
  // Left on the card: that card failed, the other backed up.
  EXPECT_TRUE(testing::logged(records.logs, "ERROR", "QVHIDDEN (3 個檔名以「.」開頭的檔案未備份)"));
  EXPECT_FALSE(testing::logged(records.logs, "ERROR", "QVHIDDEN 2"));
  EXPECT_EQ(records.final_status(), "發生錯誤");
  EXPECT_TRUE(fs::exists(work_ / "20260212_raw/20260212_101500_Canon-EOS-R5_4/DCIM/100CANON/IMG_0001.JPG"));
}

}  // namespace
}  // namespace quorvel
