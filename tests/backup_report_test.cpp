// The report a whole backup leaves in the working folder, on real exFAT card
// images with rsync: its figures, its failures, and the report of a
// stopped run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "card_image.h"
#include "controller_fixture.h"
#include "core/copier.h"
#include "run_records.h"
#include "test_photos.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CardImage;
using testing::read_file;
using testing::write_bytes;
using testing::write_file;

// Expands to two statements, with the caller's semicolon ending the second, so it needs a line of
// its own and would be split by an unbraced if. Each test puts it first, before any card image is
// made.
#define REQUIRE_CARDS_AND_PHOTO_TOOLS() \
  QUORVEL_REQUIRE_CARD_IMAGES();        \
  QUORVEL_REQUIRE_PHOTO_TOOLS()

// Reads back what a finished run wrote. report() has to come first in a test: it checks where the
// page lies, fills page_ with the HTML and returns the parsed JSON, in which card() then finds one
// card by its volume name.
class BackupReportTest : public testing::ControllerTest {
 protected:
  // The run's report: its JSON, read from beside the page the controller names.
  json report() {
    const auto page = controller_.last_report();
    // ADD_FAILURE and not an ASSERT, because gtest's fatal assertions return without a value and
    // so compile only in void functions.
    if (!page) {
      ADD_FAILURE() << "no report";
      return json::object();
    }
    EXPECT_EQ(fs::path(*page).parent_path(), work_ / "reports");
    EXPECT_TRUE(fs::exists(*page));
    page_ = read_file(*page);
    // The JSON shares the page's name and folder and differs only in extension. replace_extension
    // changes a temporary path, so the page's own path stays as it was.
    return json::parse(read_file(fs::path(*page).replace_extension(".json")));
  }
  // Returns a reference into the given report, so the report must outlive it; the tests keep
  // theirs in a local.
  static const json& card(const json& report, const std::string& volume) {
    for (const json& c : report["cards"]) {
      if (c["volume_name"] == volume) return c;
    }
    // Static, so that the reference returned for an unknown volume is still valid after the call.
    static const json none = json::object();
    ADD_FAILURE() << "no card " << volume;
    return none;
  }
  static int64_t size_of(const fs::path& path) { return static_cast<int64_t>(fs::file_size(path)); }
  // The page's HTML, empty until report() has run.
  std::string page_;
};

TEST_F(BackupReportTest, TwoCardsOneWithAFailedCopy) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage bad("QVR BAD", 32), good("QVR GOOD", 32);
  // The two serials begin with different dates, so each card's copies land in dated folders of
  // their own: 20260212_raw and 20260212_Video for one, 20260213_raw for the other.
  const std::string bad_sn = "20260212_101500_Canon-EOS-R5_1", good_sn = "20260213_101500_NIKON-Z-6_2";
  write_file(bad.mount_point() / "SN.txt", bad_sn);
  write_file(good.mount_point() / "SN.txt", good_sn);
  const fs::path bad_dcim = bad.mount_point() / "DCIM/100CANON",
                 good_dcim = good.mount_point() / "DCIM/100NIKON";
  // A generated photo's size is not known beforehand, so it is measured later with size_of; the
  // files from write_bytes have the fixed sizes the figures below add up.
  testing::make_photo(bad_dcim / "IMG_0001.JPG", "Canon EOS R5", std::nullopt);
  write_bytes(bad_dcim / "IMG_0002.CR3", 300000, 'b');
  write_bytes(bad_dcim / "MVI_0003.MP4", 500000, 'v');
  testing::make_photo(good_dcim / "DSC_0001.JPG", "NIKON Z 6", std::nullopt);
  write_bytes(good_dcim / "DSC_0002.NEF", 200000, 'g');
  use_cards({&bad, &good});
  // An earlier backup holds one of the good card's photos already.
  const fs::path earlier = work_ / "20260213_raw" / good_sn / "DCIM/100NIKON/DSC_0002.NEF";
  fs::create_directories(earlier.parent_path());
  fs::copy_file(good_dcim / "DSC_0002.NEF", earlier);
  // copy_file does not carry the modification time over, so it is set by hand: the earlier copy
  // then matches the card's file in time as well as in size and bytes.
  fs::last_write_time(earlier, fs::last_write_time(good_dcim / "DSC_0002.NEF"));
  // One copy changes before it is verified.
  controller_.set_copier_hook([](Copier& copier) {
    copier.set_before_verify_hook([](const std::string& target) {
      if (target.find("IMG_0002.CR3") == std::string::npos) return;
      // "r+b" overwrites the first byte, 'b' with 'X', without truncating: the copy keeps its
      // 300000 bytes and only its content differs from the card's.
      if (std::FILE* f = std::fopen(target.c_str(), "r+b")) {
        std::fputc('X', f);
        std::fclose(f);
      }
    });
  });
  const auto records = run_backup(work_);
  ASSERT_EQ(records.final_status(), "發生錯誤");
  EXPECT_TRUE(testing::logged(records.logs, "INFO", "已寫入備份報告: " + (work_ / "reports").string()));

  const json r = report();
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["result_text"], "發生錯誤");
  EXPECT_EQ(r["failures"], json::array({"QVR BAD"}));
  EXPECT_EQ(r["settings"]["working_folder"], work_.string());
  EXPECT_EQ(r["settings"]["verification"], "md5");
  EXPECT_EQ(r["cards"].size(), 2u);

  const json& b = card(r, "QVR BAD");
  const int64_t jpg = size_of(bad_dcim / "IMG_0001.JPG");
  EXPECT_EQ(b["serial"], bad_sn);
  EXPECT_EQ(b["mount_point"], bad.mount_point().string());
  EXPECT_EQ(b["result"], "failed");
  // Selected is the sum of the outcomes: 2 copied and 1 failed make 3 files, and jpg + 500000
  // copied plus 300000 failed make the bytes.
  EXPECT_EQ(b["selected"], json({{"files", 3}, {"bytes", jpg + 300000 + 500000}}));
  EXPECT_EQ(b["copied"], json({{"files", 2}, {"bytes", jpg + 500000}}));
  EXPECT_EQ(b["already_present"], json({{"files", 0}, {"bytes", 0}}));
  EXPECT_EQ(b["failed"]["files"], 1);
  EXPECT_EQ(b["failed"]["bytes"], 300000);
  EXPECT_EQ(b["failed"]["list"],
            json::array({{{"name", "DCIM/100CANON/IMG_0002.CR3"}, {"reason", "複本與卡片的校驗碼不符"}}}));
  // One card gives two folders, since its video goes to the Video folder and its photos to raw.
  EXPECT_EQ(b["folders"], json::array({(work_ / "20260212_raw" / bad_sn).string(),
                                       (work_ / "20260212_Video" / bad_sn).string()}));

  const json& g = card(r, "QVR GOOD");
  const int64_t dsc = size_of(good_dcim / "DSC_0001.JPG");
  EXPECT_EQ(g["result"], "done");
  EXPECT_EQ(g["date"], "20260213");
  EXPECT_EQ(g["selected"], json({{"files", 2}, {"bytes", dsc + 200000}}));
  EXPECT_EQ(g["copied"], json({{"files", 1}, {"bytes", dsc}}));
  EXPECT_EQ(g["already_present"], json({{"files", 1}, {"bytes", 200000}}));
  EXPECT_EQ(g["failed"]["files"], 0);
  // Asserted first, because get<std::string>() throws on a null manifest.
  ASSERT_TRUE(g["manifest"].is_string());
  EXPECT_TRUE(fs::exists(g["manifest"].get<std::string>()));
  EXPECT_GE(g["seconds"].get<double>(), 0.0);
  EXPECT_EQ(g["files"][0]["copy"],
            (work_ / "20260213_raw" / good_sn / "DCIM/100NIKON/DSC_0001.JPG").string());

  // The page: failures first, and each card's photos as thumbnails.
  const size_t problems = page_.find("需要注意"), overview = page_.find("<h2>卡片</h2>");
  // A page without the problems heading fails here too: find gives npos, the largest size_t, which
  // is less than nothing.
  EXPECT_LT(problems, overview);
  EXPECT_NE(page_.find("IMG_0002.CR3"), std::string::npos);
  EXPECT_NE(page_.find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(page_.find("影片"), std::string::npos);  // the video's plain tile
}

TEST_F(BackupReportTest, AStoppedRunHasItsReportToo) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card_image("QVR STOP", 64);
  write_file(card_image.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_7");
  testing::make_photo(card_image.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "Canon EOS R5", std::nullopt);
  // 24 MiB, against a small photo, so that the video is still on its way when the photo reaches
  // its check.
  write_bytes(card_image.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 24 << 20, 'v');
  use_cards({&card_image});
  slow_rsync("2000");
  std::promise<void> photo_copied;
  // The hook may run for more than one copy, and a second set_value on a promise throws.
  std::once_flag once;
  controller_.set_copier_hook([&](Copier& copier) {
    copier.set_before_verify_hook(
        [&](const std::string&) { std::call_once(once, [&] { photo_copied.set_value(); }); });
  });
  fs::create_directories(work_);
  ASSERT_TRUE(testing::start_run(controller_, work_));
  // Stops the run only once the photo's copy has arrived and is about to be verified. The limit of
  // 60 seconds turns a run that never gets there into a failure and not a hang.
  ASSERT_EQ(photo_copied.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  controller_.stop_backup();
  controller_.wait_for_run();
  EXPECT_EQ(testing::take_records().final_status(), "已手動停止");

  const json r = report();
  EXPECT_EQ(r["result"], "stopped");
  EXPECT_EQ(r["result_text"], "已手動停止");
  const json& c = card(r, "QVR STOP");
  EXPECT_EQ(c["result"], "stopped");
  EXPECT_EQ(c["selected"]["files"], 2);
  EXPECT_EQ(c["failed"]["files"], 0);
  // The video never arrived whole; whatever its photo did, every file is counted once.
  EXPECT_EQ(c["files"][1]["name"], "DCIM/100CANON/MVI_0002.MP4");
  EXPECT_NE(c["files"][1]["state"], "copied");
  int64_t counted = 0;
  // The five outcomes must split the selection with no overlap: a file missing from them gives 1,
  // one counted twice gives 3.
  for (const char* kind : {"copied", "already_present", "failed", "stopped", "not_reached"})
    counted += c[kind]["files"].get<int64_t>();
  EXPECT_EQ(counted, 2);
  EXPECT_NE(page_.find("已手動停止"), std::string::npos);
  // The video is named, first, among what is not backed up.
  const size_t box = page_.find("需要注意"), overview = page_.find("<h2>卡片</h2>");
  // Asserted, because substr throws when its start is npos. The slice below ends at the cards'
  // heading, so a mention of the video further down does not count.
  ASSERT_NE(box, std::string::npos);
  EXPECT_NE(page_.substr(box, overview - box).find("MVI_0002.MP4"), std::string::npos);
  bool listed = false;
  for (const json& f : c["not_backed_up"]["list"]) listed |= f["name"] == "DCIM/100CANON/MVI_0002.MP4";
  EXPECT_TRUE(listed);
  // At least one, since the photo may or may not have been verified before the stop.
  EXPECT_GE(r["not_backed_up"]["files"].get<int64_t>(), 1);
}

// A stop that comes while the report is written (its thumbnails are the
// slow part) finds every copy ended: the report and the run's end tell the
// same end, and the stop says nothing ("已手動停止" before "備份完成"
// would tell the user the run both stopped and completed).
TEST_F(BackupReportTest, AStopWhileTheReportIsWrittenLeavesOneEnd) {
  REQUIRE_CARDS_AND_PHOTO_TOOLS();
  CardImage card_image("QVR LATE", 32);
  write_file(card_image.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_8");
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
    testing::make_photo(card_image.mount_point() / "DCIM/100CANON" / name, "Canon EOS R5", std::nullopt);
  use_cards({&card_image});
  // Atomic, as is the once_flag's guard, so the count holds whichever threads ask for thumbnails.
  std::atomic<int> thumbnails{0};
  std::once_flag once;
  controller_.set_report_thumbnails([&](const std::string&) -> std::optional<std::string> {
    ++thumbnails;
    // Stopping from inside the first thumbnail puts the stop within the writing of the report on
    // every run, with no timing to tune.
    std::call_once(once, [&] { controller_.stop_backup(); });
    // Only the two bytes that open a JPEG, then plain text; the "j" is no hex digit and so ends
    // the \xd8 escape.
    return std::string("\xff\xd8jpeg");
  });
  const auto records = run_backup(work_);
  const json r = report();
  EXPECT_EQ(r["result_text"], records.final_status());
  EXPECT_EQ(records.final_status(), "備份完成");  // every file was verified before the stop
  // Looks through every status of the run, since a stop shown briefly and then replaced would not
  // be seen in the final one.
  EXPECT_EQ(std::count(records.statuses.begin(), records.statuses.end(), "已手動停止"), 0);
  EXPECT_FALSE(testing::logged(records.logs, "WARNING", "正在停止備份任務..."));
  EXPECT_EQ(card(r, "QVR LATE")["copied"]["files"], 3);
  // The stop came during the first thumbnail, and the other two were still made.
  EXPECT_EQ(thumbnails.load(), 3);
}

}  // namespace
}  // namespace quorvel
