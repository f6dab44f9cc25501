// Task rows and the overall monitor: the two-colour bar's drawing rule, the
// row states and status lines, task records turned into rows by the window,
// the overall speed and percentage, and the folding of update backlogs.

#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.h"
#include "core/guard_task_display.h"
#include "gui/panels/monitor_panel.h"
#include "gui/task_batch.h"
#include "gui/widgets/multi_color_progress_bar.h"
#include "gui/widgets/task_widget.h"
#include "tk/widgets/frame.h"

namespace quorvel::testing {
namespace {

struct Fill {
  std::vector<double> coords;
  std::string colour;
  bool operator==(const Fill&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fill& f) {
  out << f.colour << " [";
  for (double c : f.coords) out << c << " ";
  return out << "]";
}

class TaskRowsTest : public AppFixture {
 protected:
  // The canvas items of `tag`, in drawing order.
  std::vector<Fill> fills(const tk::Widget& bar, const std::string& tag) {
    std::vector<Fill> out;
    for (const std::string& id : interp().call_list({bar.path(), "find", "withtag", tag})) {
      Fill f;
      for (const std::string& c : interp().call_list({bar.path(), "coords", id}))
        f.coords.push_back(std::stod(c));
      f.colour = interp().call({bar.path(), "itemcget", id, "-fill"});
      out.push_back(f);
    }
    return out;
  }
  // The progress fills that show (a fill of no width shows nothing).
  std::vector<Fill> visible_progress(const tk::Widget& bar) {
    auto all = fills(bar, "progress");
    std::erase_if(all, [](const Fill& f) { return f.coords[2] <= f.coords[0]; });
    return all;
  }
  std::unique_ptr<tk::Frame> holder() {
    auto root = std::make_unique<tk::RootWidget>(interp(), "#000000");
    root_ = std::move(root);
    return std::make_unique<tk::Frame>(*root_, tk::FrameOptions{});
  }
  std::unique_ptr<tk::RootWidget> root_;
};

TEST_F(TaskRowsTest, TwoColourBarSplitsByTotalsAndFillsEachShareFromItsStart) {
  auto frame = holder();
  const char* blue = "#0A84FF";
  const char* red = "#FF453A";
  struct Case {
    const char* what;
    int64_t total_photos, total_videos;
    std::optional<int64_t> photos, videos;
    std::vector<Fill> shown;
  } cases[] = {
      {"photos only so far", 300, 100, 150, std::nullopt, {{{0, 0, 150, 8}, blue}}},
      // Red starts at the end of the photo share, not of the blue fill.
      {"videos while photos copy", 300, 100, 150, 50, {{{0, 0, 150, 8}, blue}, {{300, 0, 350, 8}, red}}},
      {"both complete", 300, 100, 300, 100, {{{0, 0, 300, 8}, blue}, {{300, 0, 400, 8}, red}}},
      {"no videos: photos take the width", 100, 0, 50, 7, {{{0, 0, 200, 8}, blue}}},
      {"no photos: videos start at 0", 0, 200, 9, 100, {{{0, 0, 200, 8}, red}}},
      {"zero totals: background only", 0, 0, 5, 5, {}},
      // A card whose files grew after the scan stays within its share.
      {"more than the total", 300, 100, 450, std::nullopt, {{{0, 0, 300, 8}, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MultiColorProgressBar bar(*frame, 400, 8);
    bar.set_totals(c.total_photos, c.total_videos);
    bar.update_progress(c.photos, c.videos);
    EXPECT_EQ(fills(bar, "track"), (std::vector<Fill>{{{0, 0, 400, 8}, "#3A3A3C"}}));
    EXPECT_EQ(visible_progress(bar), c.shown);
  }
  // An absent amount keeps the stored one.
  MultiColorProgressBar bar(*frame, 400, 8);
  bar.set_totals(300, 100);
  bar.update_progress(150, std::nullopt);
  bar.update_progress(std::nullopt, 50);
  EXPECT_EQ(bar.current_photos(), 150);
  EXPECT_EQ(visible_progress(bar).size(), 2u);
}

TEST_F(TaskRowsTest, BarFollowsTheWidthOfItsRow) {
  auto frame = holder();
  frame->pack({"-fill", "x"});
  interp().call({"wm", "geometry", ".", "500x100"});
  TaskWidget row(*frame, "CARD", "CARD - 20260212", 100, 100);
  row.update(100, std::nullopt, "1MB/s", 1);
  interp().call({"update"});
  const int width = row.bar().width();
  EXPECT_EQ(width, std::stoi(interp().call({"winfo", "width", row.bar().path()})));
  EXPECT_GT(width, 300);
  EXPECT_EQ(visible_progress(row.bar()), (std::vector<Fill>{{{0, 0, width / 2.0, 8}, "#0A84FF"}}));
}

TEST_F(TaskRowsTest, RowStatesStatusLinesAndTheirColours) {
  auto frame = holder();
  TaskWidget row(*frame, "NIKON", "NIKON - 20260212", 300, 100);
  EXPECT_EQ(row.stat_lbl().text(), "等待...");
  EXPECT_EQ(row.stat_lbl().cget("-foreground"), "#98989D");
  EXPECT_EQ(row.title_lbl().text(), "NIKON - 20260212");
  EXPECT_EQ(row.total_total(), 400);

  struct Step {
    std::optional<int64_t> photos, videos;
    std::optional<std::string> status_text;
    std::string line, colour;
  } steps[] = {
      {150, std::nullopt, "複製照片中", "複製照片中 | 37.5% | 10.50MB/s", "#98989D"},
      {std::nullopt, 20, "正在驗證中...", "正在驗證中... | 42.5% | 10.50MB/s", "#0A84FF"},
      {std::nullopt, std::nullopt, "校驗失敗 (請檢查內容)", "校驗失敗 (請檢查內容) | 42.5% | 10.50MB/s",
       "#FF453A"},
      // "驗證" is looked at before "失敗".
      {std::nullopt, std::nullopt, "驗證失敗", "驗證失敗 | 42.5% | 10.50MB/s", "#0A84FF"},
      {std::nullopt, std::nullopt, std::nullopt, "42.5% | 10.50MB/s", "#98989D"},
      {std::nullopt, std::nullopt, "", "42.5% | 10.50MB/s", "#98989D"},
  };
  for (const Step& s : steps) {
    row.update(s.photos, s.videos, "10.50MB/s", 10.5, s.status_text);
    EXPECT_EQ(row.stat_lbl().text(), s.line);
    EXPECT_EQ(row.stat_lbl().cget("-foreground"), s.colour) << s.line;
  }
  EXPECT_EQ(row.current_photos_val(), 150);
  EXPECT_EQ(row.current_total_val(), 170);
  EXPECT_DOUBLE_EQ(row.speed_val(), 10.5);

  row.finish();
  EXPECT_EQ(row.status(), "done");
  EXPECT_EQ(row.stat_lbl().text(), "完成");
  EXPECT_EQ(row.stat_lbl().cget("-foreground"), "#30D158");
  EXPECT_EQ(row.current_total_val(), 400);
  EXPECT_DOUBLE_EQ(row.speed_val(), 10.5);  // kept: a done row counts for nothing in the speed anyway
  EXPECT_EQ(visible_progress(row.bar()).size(), 2u);
  // A late update after finish still shows.
  row.update(300, 100, "0 B/s", 0, std::nullopt);
  EXPECT_EQ(row.stat_lbl().text(), "100.0% | 0 B/s");
  EXPECT_EQ(row.status(), "done");

  struct End {
    void (TaskWidget::*call)();
    std::string text, colour;
  } ends[] = {{&TaskWidget::cancel, "⚠ 使用者中止", "#FFD60A"},
              {&TaskWidget::eject_error, "⚠ 卡片異常退出", "#FF453A"},
              {&TaskWidget::fail, "⚠ 複製失敗", "#FF453A"}};
  for (const End& e : ends) {
    TaskWidget r(*frame, "X", "X", 100, 0);
    r.update(40, std::nullopt, "5MB/s", 5);
    (r.*e.call)();
    r.finish();
    r.update(90, std::nullopt, "5MB/s", 5, "複製照片中");
    EXPECT_EQ(r.status(), "cancelled");
    EXPECT_EQ(r.stat_lbl().text(), e.text);
    EXPECT_EQ(r.stat_lbl().cget("-foreground"), e.colour);
    EXPECT_EQ(r.current_total_val(), 40);
    EXPECT_DOUBLE_EQ(r.speed_val(), 0.0);
    r.destroy();
    r.destroy();
    EXPECT_FALSE(r.row().exists());
  }
  // Zero totals: the percentage is 0.0%.
  TaskWidget empty(*frame, "E", "E", 0, 0);
  empty.update(5, 5, "1MB/s", 1);
  EXPECT_EQ(empty.stat_lbl().text(), "0.0% | 1MB/s");
}

TEST_F(TaskRowsTest, MonitorShowsWholePercentAndAFourCharacterSpeed) {
  auto frame = holder();
  MonitorPanel monitor(*frame);
  EXPECT_EQ(monitor.lbl_speed_val().text(), "0");
  EXPECT_EQ(monitor.lbl_total_pct().text(), "0%");
  const struct {
    double value;
    std::string text;
    double bar;
  } progress[] = {{0.625, "62%", 0.625}, {0.999, "99%", 0.999}, {1.0, "100%", 1.0}, {1.7, "100%", 1.0},
                  {0, "0%", 0},          {-0.5, "0%", 0},       {NAN, "0%", 0}};
  for (const auto& p : progress) {
    monitor.update_progress(p.value);
    EXPECT_EQ(monitor.lbl_total_pct().text(), p.text) << p.value;
    EXPECT_DOUBLE_EQ(monitor.bar_total().get(), p.bar) << p.value;
  }
  const struct {
    double value;
    std::string text;
  } speeds[] = {{5.7, "   5"},
                {0, "   0"},
                {0.4, "   0"},
                {999.99, " 999"},
                {1536, "1536"},
                {12345, "12345"},
                {1e20, "100000000000000000000"},
                {NAN, "   0"}};
  for (const auto& s : speeds) {
    monitor.update_speed(s.value);
    EXPECT_EQ(monitor.lbl_speed_val().text(), s.text) << s.value;
  }
}

TEST_F(TaskRowsTest, WindowTurnsTaskRecordsIntoRowsAndSumsThem) {
  App& app = start_app();
  // Records for tasks never registered change nothing.
  logger.update_task_progress("GHOST", 5, 5, "1MB/s", "x");
  logger.cancel_task("GHOST");
  logger.finish_task("GHOST");
  logger.register_task("A", "A - 20260212", 100, 0);
  logger.register_task("B", "B - 20260212", 0, 300);
  logger.register_task("C", "C - 20260212", 1000, 0);
  logger.register_task("D", "D - 20260212", 10, 0);
  logger.register_task("E", "E - 20260212", 10, 0);
  logger.register_task("F", "F - 20260212", 10, 0);
  logger.update_task_progress("A", 100, std::nullopt, "5.00MB/s", "a.jpg");
  logger.finish_task("A");
  logger.update_task_progress("B", std::nullopt, 150, "7.00MB/s", "b.mp4", "複製影片中");
  logger.cancel_task("B");
  logger.update_task_progress("C", 0, std::nullopt, "10.50MB/s", "c.jpg");
  logger.update_task_progress("D", 5, std::nullopt, "", "d.jpg");  // no speed
  logger.cancel_task("D", "error");
  logger.cancel_task("E", "eject");
  logger.cancel_task("F", "cancelled");
  ASSERT_TRUE(run_until([&] { return logger.task_queue.empty() && app.task_widgets().size() == 6; }));
  run_until([] { return false; }, std::chrono::milliseconds(150));  // a backlog would be carried over

  const auto& rows = app.task_widgets();
  EXPECT_EQ(rows.count("GHOST"), 0u);
  EXPECT_EQ(rows.at("A")->stat_lbl().text(), "完成");
  EXPECT_EQ(rows.at("B")->stat_lbl().text(), "⚠ 使用者中止");
  EXPECT_EQ(rows.at("C")->stat_lbl().text(), "0.0% | 10.50MB/s");
  EXPECT_EQ(rows.at("D")->stat_lbl().text(), "⚠ 複製失敗");
  EXPECT_EQ(rows.at("D")->stat_lbl().cget("-foreground"), "#FF453A");
  EXPECT_EQ(rows.at("E")->stat_lbl().text(), "⚠ 卡片異常退出");
  EXPECT_EQ(rows.at("F")->stat_lbl().text(), "⚠ 使用者中止");
  EXPECT_EQ(rows.at("F")->stat_lbl().cget("-foreground"), "#FFD60A");

  // Only the active row counts in the speed; all rows count in the
  // progress, finished as complete and stopped as far as they got.
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_speed_val().text(), "  10");
  // (100 + 150 + 0 + 5 + 0 + 0) / (100 + 300 + 1000 + 30) = 17.8%
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "17%");

  // The 62% case of two rows alone, and an update without speed text.
  app._clear_tasks();
  EXPECT_EQ(interp().call({"winfo", "children", app.task_panel().scroll().content().path()}), "");
  app._handle_task({.action = "register", .task_id = "P", .total_photos = 100});
  app._handle_task({.action = "register", .task_id = "Q", .total_videos = 300});
  app._handle_task({.action = "finish", .task_id = "P"});
  app._handle_task({.action = "update", .task_id = "Q", .current_videos = 150});
  EXPECT_EQ(app.task_widgets().at("Q")->stat_lbl().text(), "50.0% | 0 MB/s");
  app._handle_task({.action = "cancel", .task_id = "Q", .reason = "cancelled"});
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "62%");
  EXPECT_EQ(app.monitor_panel().lbl_speed_val().text(), "   0");
  app._clear_tasks();
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "0%");
}

TEST_F(TaskRowsTest, ARowRegisteredAgainLeavesTheEarlierOnScreen) {
  App& app = start_app();
  app._handle_task({.action = "register", .task_id = "A", .title = "first", .total_photos = 10});
  app._handle_task({.action = "register", .task_id = "A", .title = "second", .total_photos = 10});
  app._handle_task({.action = "finish", .task_id = "A"});
  EXPECT_EQ(app.task_widgets().at("A")->title_lbl().text(), "second");
  EXPECT_EQ(interp().call_list({"winfo", "children", app.task_panel().scroll().content().path()}).size(), 2u);
  app._clear_tasks();
  EXPECT_EQ(interp().call_list({"winfo", "children", app.task_panel().scroll().content().path()}).size(), 0u);
}

TaskRecord update(std::string id, std::optional<int64_t> p, std::optional<int64_t> v, std::string speed,
                  std::optional<std::string> status = std::nullopt) {
  return {.action = "update",
          .task_id = std::move(id),
          .current_photos = p,
          .current_videos = v,
          .speed = std::move(speed),
          .status_text = std::move(status)};
}

TEST_F(TaskRowsTest, ACopyGuardPauseShowsOnItsRowUntilTheTransferGoesOn) {
  App& app = start_app();
  logger.register_task("HOT", "HOT - 20260212", 100, 0);
  logger.register_task("GONE", "GONE - 20260212", 100, 0);
  logger.update_task_progress("HOT", 40, std::nullopt, "10.50MB/s", "a.jpg", "複製照片中");
  logger.cancel_task("GONE");
  // What the pause loop does on a card's thread.
  for (const char* id : {"HOT", "GONE"}) {
    TaskRowGuardDisplay display(id);
    display.show("-", "0", "61°C", "過熱");
    display.refresh();
  }
  ASSERT_TRUE(run_until([&] { return logger.task_queue.empty() && app.task_widgets().size() == 2; }));
  run_until([] { return false; }, std::chrono::milliseconds(150));

  TaskWidget& hot = *app.task_widgets().at("HOT");
  EXPECT_EQ(hot.stat_lbl().text(), "⏸ 過熱 | 61°C | IOPS 0");
  EXPECT_EQ(hot.stat_lbl().cget("-foreground"), "#FFD60A");
  EXPECT_EQ(hot.status(), "active");
  EXPECT_EQ(hot.current_total_val(), 40);  // the bar keeps what was copied
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_speed_val().text(), "   0");  // paused: nothing is written
  EXPECT_EQ(app.task_widgets().at("GONE")->stat_lbl().text(), "⚠ 使用者中止");

  app._handle_task(update("HOT", 60, std::nullopt, "9.00MB/s", "複製照片中"));
  EXPECT_EQ(hot.stat_lbl().text(), "複製照片中 | 60.0% | 9.00MB/s");
}

TEST(FoldTaskUpdates, UpdatesInARowFoldIntoTheLastKeepingEarlierFigures) {
  const TaskRecord reg_a{.action = "register", .task_id = "A"};
  const TaskRecord fin_a{.action = "finish", .task_id = "A"};
  const struct {
    const char* what;
    std::deque<TaskRecord> in;
    std::deque<TaskRecord> out;
  } cases[] = {
      {"absent figures come from the earlier record",
       {update("A", 10, std::nullopt, "1MB/s", "複製照片中"), update("A", std::nullopt, 5, "2MB/s")},
       {update("A", 10, 5, "2MB/s")}},
      {"other tasks' records do not break a run",
       {update("A", 1, std::nullopt, "1"), update("B", 1, std::nullopt, "1"),
        update("A", 2, std::nullopt, "2")},
       {update("A", 2, std::nullopt, "2"), update("B", 1, std::nullopt, "1")}},
      {"a finish ends the run, and a register starts a new row",
       {update("A", 1, std::nullopt, "1"), fin_a, update("A", 2, std::nullopt, "2"), reg_a,
        update("A", 3, std::nullopt, "3"), update("A", 4, std::nullopt, "4")},
       {update("A", 1, std::nullopt, "1"), fin_a, update("A", 2, std::nullopt, "2"), reg_a,
        update("A", 4, std::nullopt, "4")}},
  };
  auto same = [](const TaskRecord& a, const TaskRecord& b) {
    return a.action == b.action && a.task_id == b.task_id && a.current_photos == b.current_photos &&
           a.current_videos == b.current_videos && a.speed == b.speed && a.status_text == b.status_text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<TaskRecord> records = c.in;
    fold_task_updates(records);
    ASSERT_EQ(records.size(), c.out.size());
    for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(same(records[i], c.out[i])) << i;
  }
}

}  // namespace
}  // namespace quorvel::testing
