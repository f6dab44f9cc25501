// A backup with a NAS folder through the window, as a user makes it: two
// exFAT cards of two shooting days, the working folder and the NAS folder (a
// file system of its own) typed in, Start; each day shows its card's row and
// its NAS row, and the NAS ends up holding what the working folder holds.
// Then a NAS too small for the run: its rows show the failed copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "app_fixture.h"
#include "card_image.h"
#include "nas_image.h"
#include "only_these_cards.h"
#include "run_records.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 1000);
  fs::create_directories(path.parent_path());
  write_file(path, data);
}

class NasWindowTest : public AppFixture {
 protected:
  bool status_is(const std::string& value) { return app_->status_text() == "系統狀態: " + value; }
  // Runs until the run ends with `final_status`, noting each row's last
  // status line on the way (finished rows of no card go at the next scan).
  std::map<std::string, std::string> rows_until(const std::string& final_status) {
    std::map<std::string, std::string> rows;
    run_until(
        [&] {
          for (const auto& [id, row] : app_->task_widgets()) rows[id] = row->stat_lbl().text();
          return status_is(final_status);
        },
        std::chrono::seconds(60));
    return rows;
  }
};

TEST_F(NasWindowTest, TypedNasFolderGetsEachDaysOutputOnARowOfItsOwn) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage a("QVWN A", 32), b("QVWN B", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(b.mount_point() / "SN.txt", "20260213_101500_Canon-EOS-R5_2");
  write_bytes(a.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 300000, 'a');
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 1 << 20, 'v');
  write_bytes(b.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 200000, 'b');
  own_source<OnlyTheseCards>(&default_disk_source(),
                             std::set<std::string>{a.mount_point().string(), b.mount_point().string()});
  const fs::path work = temp_ / "work";
  fs::create_directories(work);
  NasImage nas(32);
  start_app();
  ASSERT_TRUE(run_until([&] { return app_->sd_card_panel().rows().size() == 2; }));

  type_into(app_->config_panel().entry_work().entry_path(), work.string());
  type_into(app_->config_panel().entry_nas().entry_path(), nas.folder().string());
  ASSERT_EQ(app_->config_panel().get_nas_path(), nas.folder().string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  auto rows = rows_until("備份完成");
  ASSERT_TRUE(status_is("備份完成")) << app_->status_text();

  const std::map<std::string, std::string> expected{
      {"QVWN A", "完成"}, {"QVWN B", "完成"}, {"NAS 20260212", "完成"}, {"NAS 20260213", "完成"}};
  EXPECT_EQ(rows, expected);
  const auto output = output_tree(work);
  EXPECT_EQ(output.size(), 3u);
  EXPECT_EQ(output_tree(nas.folder()), output);
  EXPECT_FALSE(log_has("[WARNING] NAS 備份功能尚未實作"));

  // A NAS that cannot hold the run: its rows fail, the run ends in an error.
  SmallTmpfs small(temp_ / "small-nas", "1m");
  app_->controller().wait_for_run();
  app_->config_panel().entry_nas().set((temp_ / "small-nas").string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  rows = rows_until("發生錯誤");
  ASSERT_TRUE(status_is("發生錯誤")) << app_->status_text();
  EXPECT_EQ(rows["QVWN A"], "完成");
  EXPECT_EQ(rows["NAS 20260212"], "⚠ 複製失敗");
  EXPECT_EQ(app_->task_widgets().at("NAS 20260212")->stat_lbl().cget("-foreground"), "#FF453A");
  // The status and the log come through separate queues: the line may follow a tick later.
  EXPECT_TRUE(run_until([&] { return log_has("[ERROR] 備份未全部成功，以下項目發生錯誤: NAS 20260212"); }, std::chrono::seconds(10)));
  EXPECT_FALSE(log_has("[SUCCESS] 🎉 所有操作已完成！"));
  app_->controller().wait_for_run();
  app_.reset();  // its scans end before the cards are unmounted
}

}  // namespace
}  // namespace quorvel::testing
