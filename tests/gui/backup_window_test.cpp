// The window as a user works it, end to end: two exFAT cards mounted under
// /media, the working folder typed in, Start, rows progressing, the backup on
// disk; a Stop in the middle of a larger run; a run against a target that
// cannot hold the cards. Real rsync, real mounts (root).

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app_fixture.h"
#include "card_image.h"
#include "only_these_cards.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 1000);
  fs::create_directories(path.parent_path());
  write_file(path, data);
}

class BackupWindowTest : public AppFixture {
 protected:
  std::string row_status(const std::string& id) {
    auto found = app_->task_widgets().find(id);
    return found == app_->task_widgets().end() ? "" : found->second->stat_lbl().text();
  }
  std::string row_colour(const std::string& id) {
    return app_->task_widgets().at(id)->stat_lbl().cget("-foreground");
  }
  bool status_is(const std::string& value) { return app_->status_text() == "系統狀態: " + value; }
  void slow_rsync(const std::string& kib_per_second) {
    auto options = config.RSYNC_OPTIONS.get();
    std::erase_if(options, [](const std::string& o) { return o.rfind("--bwlimit=", 0) == 0; });
    options.push_back("--bwlimit=" + kib_per_second);
    config.RSYNC_OPTIONS.set(options);
  }
};

TEST_F(BackupWindowTest, TwoCardsBackedUpThenAStoppedRunThenAFullTarget) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage a("QVW A", 64), b("QVW B", 32);
  const std::string sn_a = "20260212_101500_Canon-EOS-R5_1", sn_b = "20260212_101500_Canon-EOS-R5_2";
  write_file(a.mount_point() / "SN.txt", sn_a);
  write_file(b.mount_point() / "SN.txt", sn_b);
  write_bytes(a.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 300000, 'a');
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 2 << 20, 'v');
  write_bytes(b.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 200000, 'b');
  own_source<OnlyTheseCards>(&default_disk_source(),
                             std::set<std::string>{a.mount_point().string(), b.mount_point().string()});
  const fs::path work = temp_ / "work";
  fs::create_directories(work);
  slow_rsync("4000");
  start_app();

  // The cards appear in the list by themselves.
  ASSERT_TRUE(run_until([&] { return app_->sd_card_panel().rows().size() == 2; }));
  std::set<std::string> listed;
  for (const auto& row : app_->sd_card_panel().rows()) listed.insert(row->mount_point);
  EXPECT_EQ(listed, (std::set<std::string>{a.mount_point().string(), b.mount_point().string()}));

  // The working folder typed in, Start pressed; the rows progress.
  type_into(app_->config_panel().entry_work().entry_path(), work.string());
  ASSERT_EQ(app_->config_panel().get_work_path(), work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  ASSERT_TRUE(run_until([&] { return row_status("QVW A").find('%') != std::string::npos; }));
  ASSERT_TRUE(run_until([&] { return status_is("備份完成"); }, std::chrono::seconds(60)));
  // The log may trail the status by a tick (each has its own budget); the
  // next run clears the log, so its last line is waited for here.
  ASSERT_TRUE(run_until([&] { return log_has("[SUCCESS] 🎉 所有操作已完成！"); }));
  EXPECT_TRUE(app_->action_panel().btn_start().enabled());
  EXPECT_FALSE(app_->action_panel().btn_stop().enabled());
  for (const char* id : {"QVW A", "QVW B"}) {
    EXPECT_EQ(row_status(id), "完成") << id;
    EXPECT_EQ(row_colour(id), "#30D158");
  }
  app_->_update_monitor_ui();
  EXPECT_EQ(app_->monitor_panel().lbl_total_pct().text(), "100%");
  EXPECT_EQ(read_file(work / "20260212_raw" / sn_a / "DCIM/100CANON/IMG_0001.CR3"),
            read_file(a.mount_point() / "DCIM/100CANON/IMG_0001.CR3"));
  EXPECT_EQ(read_file(work / "20260212_Video" / sn_a / "DCIM/100CANON/MVI_0002.MP4"),
            read_file(a.mount_point() / "DCIM/100CANON/MVI_0002.MP4"));
  EXPECT_EQ(read_file(work / "20260212_raw" / sn_b / "DCIM/100CANON/IMG_0001.CR3"),
            read_file(b.mount_point() / "DCIM/100CANON/IMG_0001.CR3"));

  // A larger run, stopped while a video is on its way.
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0003.MP4", 24 << 20, 'w');
  slow_rsync("2000");
  app_->controller().wait_for_run();
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  ASSERT_TRUE(run_until([&] {
    auto found = app_->task_widgets().find("QVW A");
    return found != app_->task_widgets().end() && found->second->current_videos_val() > (2 << 20);
  }));
  click(app_->action_panel().btn_stop());
  EXPECT_EQ(row_status("QVW A"), "⚠ 使用者中止");
  EXPECT_EQ(row_colour("QVW A"), "#FFD60A");
  // "已手動停止" at once, and it stays once the stopped run has drained: a
  // stopped run never ends as "備份完成".
  ASSERT_TRUE(run_until([&] { return status_is("已手動停止"); }));
  EXPECT_TRUE(app_->action_panel().btn_start().enabled());
  app_->controller().wait_for_run();
  run_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(status_is("已手動停止")) << app_->status_text();
  EXPECT_FALSE(log_has("[SUCCESS] 🎉 所有操作已完成！"));
  EXPECT_TRUE(log_has("[WARNING] 正在停止備份任務..."));
  EXPECT_EQ(row_status("QVW A"), "⚠ 使用者中止");
  EXPECT_FALSE(fs::exists(work / "20260212_Video" / sn_a / "DCIM/100CANON/MVI_0003.MP4"));

  // A target that cannot hold the cards: the rows show the failed copy, the
  // run ends with an error, and the rows stay after the next card scan.
  testing::SmallTmpfs small(temp_ / "small", "1m");
  app_->controller().wait_for_run();
  app_->config_panel().entry_work().set((temp_ / "small").string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(run_until([&] { return status_is("發生錯誤"); }, std::chrono::seconds(30)));
  // The rows settled before the final status showed.
  EXPECT_EQ(row_status("QVW A"), "⚠ 複製失敗");
  EXPECT_EQ(row_colour("QVW A"), "#FF453A");
  EXPECT_FALSE(log_has("[SUCCESS] 🎉 所有操作已完成！"));
  EXPECT_TRUE(app_->action_panel().btn_start().enabled());
  app_->controller().wait_for_run();
  ASSERT_TRUE(app_->wait_for_background_work(std::chrono::seconds(10)));
  ASSERT_TRUE(app_->_scan_sd());
  run_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(row_status("QVW A"), "⚠ 複製失敗");
  EXPECT_EQ(row_status("QVW B"), "⚠ 複製失敗");
  app_.reset();  // its scans end before the cards are unmounted
}

// The tick in front of a card decides whether a run backs it up: an
// unticked card is left on its own and named in the log; with every card
// unticked the run does not start.
TEST_F(BackupWindowTest, OnlyTickedCardsAreBackedUp) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage a("QVT A", 32), b("QVT B", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_7");
  write_file(b.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_8");
  write_bytes(a.mount_point() / "DCIM/100CANON/IMG_0001.CR3", 100000, 'a');
  write_bytes(b.mount_point() / "DCIM/100CANON/IMG_0002.CR3", 100000, 'b');
  own_source<OnlyTheseCards>(&default_disk_source(),
                             std::set<std::string>{a.mount_point().string(), b.mount_point().string()});
  const fs::path work = temp_ / "work";
  fs::create_directories(work);
  start_app();
  ASSERT_TRUE(run_until([&] { return app_->sd_card_panel().rows().size() == 2; }));
  auto row_of = [&](const CardImage& card) -> SDCardPanel::CardRow& {
    for (const auto& row : app_->sd_card_panel().rows())
      if (row->mount_point == card.mount_point().string()) return *row;
    throw std::runtime_error("card not listed");
  };
  // The user clicks the tick's box.
  auto click_tick = [&](const CardImage& card) {
    const std::string mark = row_of(card).check->path() + ".mark";
    interp().call({"update"});
    interp().call({"event", "generate", mark, "<Enter>", "-x", 5, "-y", 5});
    interp().call({"event", "generate", mark, "<ButtonPress-1>", "-x", 5, "-y", 5});
    interp().call({"event", "generate", mark, "<ButtonRelease-1>", "-x", 5, "-y", 5, "-state", 256});
  };
  click_tick(b);
  ASSERT_FALSE(row_of(b).check->get());
  type_into(app_->config_panel().entry_work().entry_path(), work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  ASSERT_TRUE(run_until([&] { return !app_->in_running_state(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(status_is("備份完成")) << app_->status_text();
  EXPECT_TRUE(fs::exists(work / "20260212_raw/20260212_101500_Canon-EOS-R5_7/DCIM/100CANON/IMG_0001.CR3"));
  EXPECT_FALSE(fs::exists(work / "20260212_raw/20260212_101500_Canon-EOS-R5_8"));
  EXPECT_TRUE(log_has("[WARNING] 未勾選，此卡本次不備份: QVT B (" + b.mount_point().string() + ")"));
  EXPECT_EQ(app_->task_widgets().count("QVT B"), 0u);

  // Both unticked (the ticks survive the list's renders): refused.
  ASSERT_TRUE(run_until([&] { return app_->sd_card_panel().rows().size() == 2; }));
  click_tick(a);
  app_->controller().wait_for_run();
  auto dialog = answer_next_dialog("ok");
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(dialog->shown);
  EXPECT_EQ(dialog->message, "未選擇任何記憶卡");
  EXPECT_FALSE(app_->in_running_state());
}

}  // namespace
}  // namespace quorvel::testing
