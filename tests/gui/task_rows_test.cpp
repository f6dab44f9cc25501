// Task rows and the overall monitor: the two-colour bar's drawing rule, the
// row states and status lines, what a run tells turned into rows by the
// window, the overall speed and percentage, and the folding of progress
// backlogs.

#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.h"
#include "core/guard_task_display.h"
#include "gui/panels/monitor_panel.h"
#include "gui/run_record.h"
#include "gui/widgets/multi_color_progress_bar.h"
#include "gui/widgets/task_widget.h"
#include "tk/widgets/frame.h"

namespace quorvel::testing {
namespace {

using Phase = RunEvents::RowPhase;
using End = RunEvents::RowEnd;
constexpr double kMB = 1024.0 * 1024.0;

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
  row.update(100, std::nullopt, kMB);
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

  // The phase chooses the text and the colour; an absent phase or figure
  // keeps the last. While copies are checked the share is of the bytes checked.
  struct Step {
    std::optional<int64_t> photos, videos;
    std::optional<Phase> phase;
    std::optional<int64_t> checked_photos, checked_videos;
    std::string line, colour;
  } steps[] = {
      {150, std::nullopt, Phase::kCopyingPhotos, std::nullopt, std::nullopt, "複製照片中 | 37.5% | 10.50MB/s",
       "#98989D"},
      {std::nullopt, 20, Phase::kVerifying, 100, std::nullopt, "正在驗證中... | 25.0% | 10.50MB/s", "#0A84FF"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 20, "正在驗證中... | 30.0% | 10.50MB/s", "#0A84FF"},
      {std::nullopt, std::nullopt, Phase::kVerifyFailed, std::nullopt, std::nullopt,
       "校驗失敗 (請檢查內容) | 42.5% | 10.50MB/s", "#FF453A"},
      {std::nullopt, std::nullopt, Phase::kCopyFailed, std::nullopt, std::nullopt, "複製失敗 | 42.5% | 10.50MB/s",
       "#FF453A"},
      {std::nullopt, std::nullopt, Phase::kPhotosDone, std::nullopt, std::nullopt,
       "複製照片完成 | 42.5% | 10.50MB/s", "#98989D"},
  };
  for (const Step& s : steps) {
    row.update(s.photos, s.videos, 10.5 * kMB, s.phase, s.checked_photos, s.checked_videos);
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
  row.update(300, 100, -1, Phase::kVideosDone);  // no figure yet
  EXPECT_EQ(row.stat_lbl().text(), "複製影片完成 | 100.0% | 0 B/s");
  EXPECT_EQ(row.status(), "done");

  struct EndCase {
    void (TaskWidget::*call)();
    std::string text, colour;
  } ends[] = {{&TaskWidget::cancel, "⚠ 使用者中止", "#FFD60A"},
              {&TaskWidget::eject_error, "⚠ 卡片異常退出", "#FF453A"},
              {&TaskWidget::fail, "⚠ 複製失敗", "#FF453A"}};
  for (const EndCase& e : ends) {
    TaskWidget r(*frame, "X", "X", 100, 0);
    r.update(40, std::nullopt, 5 * kMB);
    (r.*e.call)();
    r.finish();
    r.update(90, std::nullopt, 5 * kMB, Phase::kCopyingPhotos);
    EXPECT_EQ(r.status(), "cancelled");
    EXPECT_EQ(r.stat_lbl().text(), e.text);
    EXPECT_EQ(r.stat_lbl().cget("-foreground"), e.colour);
    EXPECT_EQ(r.current_total_val(), 40);
    EXPECT_DOUBLE_EQ(r.speed_val(), 0.0);
    r.destroy();
    r.destroy();
    EXPECT_FALSE(r.row().exists());
  }
  // All it took was copied, but files stay on the card: full, yet no "完成".
  TaskWidget left(*frame, "L", "L", 300, 100);
  left.update(40, std::nullopt, 5 * kMB);
  left.finish_with_files_left();
  left.update(300, 100, -1, Phase::kVideosDone);
  EXPECT_EQ(left.stat_lbl().text(), "⚠ 有檔案未備份");
  EXPECT_EQ(left.stat_lbl().cget("-foreground"), "#FF453A");
  EXPECT_EQ(left.current_total_val(), 400);
  EXPECT_TRUE(left.bar().failed());
  EXPECT_EQ(left.status(), "cancelled");
  left.destroy();
  // Zero totals: the percentage is 0.0%; before any phase, no phase text.
  TaskWidget empty(*frame, "E", "E", 0, 0);
  empty.update(5, 5, 1.5 * kMB);
  EXPECT_EQ(empty.stat_lbl().text(), "0.0% | 1.50MB/s");
  EXPECT_EQ(empty.stat_lbl().cget("-foreground"), "#98989D");
  // A row counted in files (a DNG conversion) shows no speed and counts none.
  TaskWidget dng(*frame, "dng_S", "S - DNG 轉換", 3, 0, RunEvents::Unit::kFiles);
  dng.update(1, 0, 0, Phase::kConverting);
  EXPECT_EQ(dng.stat_lbl().text(), "正在轉換 DNG | 33.3%");
  EXPECT_DOUBLE_EQ(dng.speed_val(), 0.0);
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

TEST_F(TaskRowsTest, WindowTurnsWhatTheRunTellsIntoRowsAndSumsThem) {
  App& app = start_app();
  RunEvents& events = app.run_events();
  auto list = [&](const char* id, int64_t p, int64_t v, RunEvents::Unit unit = RunEvents::Unit::kBytes) {
    events.row_listed(id, std::string(id) + " - 20260212", RunEvents::RowKind::kCard, unit, p, v);
  };
  auto progress = [&](const char* id, std::optional<int64_t> p, std::optional<int64_t> v, double bps,
                      std::optional<Phase> phase = std::nullopt) {
    events.row_progress(id, {p, v, bps, "", phase});
  };
  // Rows never listed change nothing.
  progress("GHOST", 5, 5, kMB);
  events.row_ended("GHOST", End::kStopped, {});
  events.row_ended("GHOST", End::kDone, {});
  list("A", 100, 0);
  list("B", 0, 300);
  list("C", 1000, 0);
  list("D", 10, 0);
  list("E", 10, 0);
  list("F", 10, 0);
  list("G", 10, 0, RunEvents::Unit::kFiles);
  progress("A", 100, std::nullopt, 5 * kMB);
  events.row_ended("A", End::kDone, {});
  progress("B", std::nullopt, 150, 7 * kMB, Phase::kCopyingVideos);
  events.row_ended("B", End::kStopped, {});
  progress("C", 0, std::nullopt, 10.5 * kMB);
  progress("D", 5, std::nullopt, 0);  // no speed yet
  events.row_ended("D", End::kFailed, {"1 個檔案未完成備份"});
  events.row_ended("E", End::kPulled, {});
  events.row_ended("F", End::kStopped, {});
  progress("G", 5, 0, 0, Phase::kConverting);
  ASSERT_TRUE(run_until([&] { return app.task_widgets().size() == 7; }));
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
  EXPECT_EQ(rows.at("G")->stat_lbl().text(), "正在轉換 DNG | 50.0%");

  // Only the active rows count in the speed; all rows counted in bytes count
  // in the progress, finished as complete and stopped as far as they got. A
  // row counted in files is no share of the bytes.
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_speed_val().text(), "  10");
  // (100 + 150 + 0 + 5 + 0 + 0) / (100 + 300 + 1000 + 30) = 17.8%
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "17%");

  // The 62% case of two rows alone, and progress before any speed.
  app._clear_tasks();
  EXPECT_EQ(interp().call({"winfo", "children", app.task_panel().scroll().content().path()}), "");
  app._handle_run_record(listed_record("P", 100, 0));
  app._handle_run_record(listed_record("Q", 0, 300));
  app._handle_run_record(ended_record("P", End::kDone));
  app._handle_run_record(progress_record("Q", std::nullopt, 150));
  EXPECT_EQ(app.task_widgets().at("Q")->stat_lbl().text(), "50.0% | 0 B/s");
  app._handle_run_record(ended_record("Q", End::kStopped));
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "62%");
  EXPECT_EQ(app.monitor_panel().lbl_speed_val().text(), "   0");

  // While a card's last copies are checked the overall figure counts what is
  // checked, as the row shows it: not 100 % while the card is still read.
  app._clear_tasks();
  list("V", 100, 0);
  progress("V", 100, std::nullopt, kMB, Phase::kCopyingPhotos);
  events.row_progress("V", {std::nullopt, std::nullopt, kMB, "", Phase::kVerifying, 40, std::nullopt});
  ASSERT_TRUE(run_until([&] {
    return app.task_widgets().count("V") && app.task_widgets().at("V")->stat_lbl().text().rfind("正在驗證中...", 0) == 0;
  }));
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "40%");
  events.row_ended("V", End::kDone, {});
  ASSERT_TRUE(run_until([&] { return app.task_widgets().at("V")->status() == "done"; }));
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "100%");
  app._clear_tasks();
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_total_pct().text(), "0%");
}

// A tick whose wall-clock budget is spent (here: none at all) handles one
// record and leaves the rest to the ticks after it: every row and log line
// still arrives, in order, and the run's end shows only after its rows.
TEST_F(TaskRowsTest, TicksPastTheirWallBudgetDeliverEverythingInOrder) {
  App& app = start_app();
  app.set_tick_wall_budget(std::chrono::microseconds(0));
  RunEvents& events = app.run_events();
  for (const char* id : {"A", "B"})
    events.row_listed(id, std::string(id) + " - 20260212", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 100, 0);
  for (int i = 1; i <= 100; ++i) {
    events.row_progress("A", {i, std::nullopt, kMB, "", Phase::kCopyingPhotos});
    if (i == 50) logger.info("halfway");  // a log line between the records
    events.row_progress("B", {i / 2, std::nullopt, kMB, "", Phase::kCopyingPhotos});
  }
  events.row_ended("A", End::kDone, {});
  events.row_ended("B", End::kFailed, {"1 個檔案未完成備份"});
  events.run_ended(RunEvents::RunEnd::kFailed, {});
  for (int i = 0; i < 30; ++i) logger.info("line " + std::to_string(i));

  app._poll_queues();
  EXPECT_EQ(app.task_widgets().size(), 1u);  // one record, the rest left for later ticks
  EXPECT_EQ(app.status_text().find("發生錯誤"), std::string::npos);
  // Each later tick the same: the rows settle before the run's end shows.
  bool ended_before_rows = false;
  ASSERT_TRUE(run_until([&] {
    const bool ended = app.status_text().find("發生錯誤") != std::string::npos;
    const auto& rows = app.task_widgets();
    const bool settled = rows.size() == 2 && rows.at("B")->stat_lbl().text() == "⚠ 複製失敗";
    ended_before_rows = ended_before_rows || (ended && !settled);
    return ended && logger.log_queue.empty();
  }));
  EXPECT_FALSE(ended_before_rows);
  EXPECT_EQ(app.task_widgets().at("A")->stat_lbl().text(), "完成");
  const auto lines = log_lines();
  std::vector<std::string> ours;
  for (const std::string& line : lines)
    if (line == "[INFO] halfway" || line.rfind("[INFO] line ", 0) == 0) ours.push_back(line);
  ASSERT_EQ(ours.size(), 31u);
  EXPECT_EQ(ours.front(), "[INFO] halfway");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(ours[i + 1], "[INFO] line " + std::to_string(i));
}

TEST_F(TaskRowsTest, ARowListedAgainLeavesTheEarlierOnScreen) {
  App& app = start_app();
  app._handle_run_record(listed_record("A", 10, 0, "first"));
  app._handle_run_record(listed_record("A", 10, 0, "second"));
  app._handle_run_record(ended_record("A", End::kDone));
  EXPECT_EQ(app.task_widgets().at("A")->title_lbl().text(), "second");
  EXPECT_EQ(interp().call_list({"winfo", "children", app.task_panel().scroll().content().path()}).size(), 2u);
  app._clear_tasks();
  EXPECT_EQ(interp().call_list({"winfo", "children", app.task_panel().scroll().content().path()}).size(), 0u);
}

TEST_F(TaskRowsTest, ACopyGuardPauseShowsOnItsRowUntilTheTransferGoesOn) {
  App& app = start_app();
  RunEvents& events = app.run_events();
  events.row_listed("HOT", "HOT - 20260212", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 100, 0);
  events.row_listed("GONE", "GONE - 20260212", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 100, 0);
  events.row_progress("HOT", {40, std::nullopt, 10.5 * kMB, "a.jpg", Phase::kCopyingPhotos});
  events.row_ended("GONE", End::kStopped, {});
  // What the pause loop does on a card's thread.
  for (const char* id : {"HOT", "GONE"}) {
    TaskRowGuardDisplay display(events, id);
    display.show("-", "0", "61°C", "過熱");
    display.refresh();
  }
  ASSERT_TRUE(run_until([&] { return app.task_widgets().size() == 2; }));
  run_until([] { return false; }, std::chrono::milliseconds(150));

  TaskWidget& hot = *app.task_widgets().at("HOT");
  EXPECT_EQ(hot.stat_lbl().text(), "⏸ 過熱 | 61°C | IOPS 0");
  EXPECT_EQ(hot.stat_lbl().cget("-foreground"), "#FFD60A");
  EXPECT_EQ(hot.status(), "active");
  EXPECT_EQ(hot.current_total_val(), 40);  // the bar keeps what was copied
  app._update_monitor_ui();
  EXPECT_EQ(app.monitor_panel().lbl_speed_val().text(), "   0");  // paused: nothing is written
  EXPECT_EQ(app.task_widgets().at("GONE")->stat_lbl().text(), "⚠ 使用者中止");

  app._handle_run_record(progress_record("HOT", 60, std::nullopt, 9 * kMB, Phase::kCopyingPhotos));
  EXPECT_EQ(hot.stat_lbl().text(), "複製照片中 | 60.0% | 9.00MB/s");
}

TEST(FoldProgress, ProgressInARowFoldsIntoTheLastKeepingEarlierFigures) {
  const RunRecord listed_a = listed_record("A", 0, 0);
  const RunRecord ended_a = ended_record("A", End::kDone);
  auto p = [](const char* id, std::optional<int64_t> photos, std::optional<int64_t> videos, double bps,
              std::optional<Phase> phase = std::nullopt) { return progress_record(id, photos, videos, bps, phase); };
  const struct {
    const char* what;
    std::deque<RunRecord> in;
    std::deque<RunRecord> out;
  } cases[] = {
      {"absent figures and phase come from the earlier record",
       {p("A", 10, std::nullopt, 1, Phase::kCopyingPhotos), p("A", std::nullopt, 5, 2)},
       {p("A", 10, 5, 2, Phase::kCopyingPhotos)}},
      {"other rows' records do not break a run",
       {p("A", 1, std::nullopt, 1), p("B", 1, std::nullopt, 1), p("A", 2, std::nullopt, 2)},
       {p("A", 2, std::nullopt, 2), p("B", 1, std::nullopt, 1)}},
      {"a row's end ends the run, and a listing starts a new row",
       {p("A", 1, std::nullopt, 1), ended_a, p("A", 2, std::nullopt, 2), listed_a, p("A", 3, std::nullopt, 3),
        p("A", 4, std::nullopt, 4)},
       {p("A", 1, std::nullopt, 1), ended_a, p("A", 2, std::nullopt, 2), listed_a, p("A", 4, std::nullopt, 4)}},
  };
  auto same = [](const RunRecord& a, const RunRecord& b) {
    return a.kind == b.kind && a.row_id == b.row_id && a.progress.photos_done == b.progress.photos_done &&
           a.progress.videos_done == b.progress.videos_done &&
           a.progress.bytes_per_second == b.progress.bytes_per_second && a.progress.phase == b.progress.phase;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<RunRecord> records = c.in;
    fold_progress(records);
    ASSERT_EQ(records.size(), c.out.size());
    for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(same(records[i], c.out[i])) << i;
  }
}

}  // namespace
}  // namespace quorvel::testing
