// The main window: title, log panel and banner, the queue poll, the close.

#include "gui/app.h"

#include <gtest/gtest.h>
#include <tk.h>

#include <thread>

#include "config/config.h"
#include "config/settings_manager.h"
#include "gui/window_icon.h"
#include "gui_test_support.h"
#include "test_support.h"

namespace quorvel::testing {
namespace {

// The hooks of later panels, made to fail on demand.
class ProbeApp : public App {
 public:
  using App::App;
  std::vector<std::string> handled_tasks;
  int monitor_refreshes = 0;
  bool monitor_fails = false;
  // How long drawing a row waits for a display server that is slow to
  // answer: the UI thread waits without working.
  std::chrono::milliseconds display_wait{0};

 protected:
  void _handle_run_record(const RunRecord& record) override {
    if (record.row_id.empty()) return App::_handle_run_record(record);  // the run's phase or end
    if (record.row_id == "bad") throw std::runtime_error("broken row {x}");
    std::this_thread::sleep_for(display_wait);
    handled_tasks.push_back(record.row_id);
  }
  void _update_monitor_ui() override {
    ++monitor_refreshes;
    if (monitor_fails) throw std::runtime_error("monitor broke");
  }
};

class AppTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (!interp_) return;
    config.reset_to_defaults(false);
    settings_file_ = temp_ / "settings.json";
    SettingsManager::set_settings_file(settings_file_);
    drain_bus();
  }
  void TearDown() override {
    app_.reset();
    TkTest::TearDown();
    config.reset_to_defaults(false);
    drain_bus();
  }
  void start() {
    app_ = std::make_unique<ProbeApp>(interp());
    interp().call({"update"});
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::string text = app_->log_panel().log_textbox().text();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) lines.push_back(text.substr(start, end - start));
    return lines;
  }
  bool log_has(const std::string& line) {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string text_path() { return app_->log_panel().log_textbox().text_path(); }

  TempDir temp_;
  std::filesystem::path settings_file_;
  std::unique_ptr<ProbeApp> app_;
};

TEST_F(AppTest, TitleBannerAndEarlyRecordsInOrderWithLevelColours) {
  logger.warning("早 {early} [warning] 😀");
  logger.log("debug line", "DEBUG");
  logger.success("🎉 所有操作已完成！");
  start();
  EXPECT_EQ(interp().call({"wm", "title", "."}), "Quorvel! V1.6.4 - 智慧備份工具");
  EXPECT_EQ(interp().call({"wm", "minsize", "."}), "900 600");
  ASSERT_EQ(log_lines().at(0), "[INFO] Quorvel V1.6.4 Components Ready.");
  ASSERT_TRUE(run_until([&] { return log_lines().size() >= 4; }));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[INFO] Quorvel V1.6.4 Components Ready.",
                                                   "[WARNING] 早 {early} [warning] 😀", "[DEBUG] debug line",
                                                   "[SUCCESS] 🎉 所有操作已完成！"}));
  auto& box = app_->log_panel().log_textbox();
  EXPECT_EQ(box.tags_at_line(1), std::vector<std::string>{"INFO"});
  EXPECT_EQ(box.tags_at_line(2), std::vector<std::string>{"WARNING"});
  EXPECT_EQ(interp().call({text_path(), "tag", "cget", "WARNING", "-foreground"}), "#FFD60A");
  EXPECT_TRUE(box.tags_at_line(3).empty());
  EXPECT_EQ(interp().call({text_path(), "cget", "-foreground"}), "#00FF00");
  EXPECT_EQ(interp().call({text_path(), "cget", "-background"}), "#000000");
  // A level text that names a Tk tag gets no look of its own.
  logger.log("odd level", "sel");
  ASSERT_TRUE(run_until([&] { return log_has("[sel] odd level"); }));
  EXPECT_TRUE(box.tags_at_line(5).empty());
  // The About command of the macOS application menu exists.
  EXPECT_NE(interp().call({"info", "commands", "::tk::mac::ShowAbout"}), "");
}

TEST_F(AppTest, TheRunsPhasesAndEndReachTheStatusBar) {
  start();
  EXPECT_EQ(app_->status_text(), "系統狀態: 1.6.4 就緒");
  const size_t lines_before = log_lines().size();
  app_->run_events().run_phase(RunEvents::RunPhase::kScanning, "");
  ASSERT_TRUE(run_until([&] { return app_->status_text() == "系統狀態: 正在掃描 SD 卡..."; }));
  app_->run_events().run_phase(RunEvents::RunPhase::kCopying, "20260212");
  ASSERT_TRUE(run_until([&] { return app_->status_text() == "系統狀態: 正在執行備份傳輸 (20260212)..."; }));
  EXPECT_EQ(log_lines().size(), lines_before);  // the status bar only
}

TEST_F(AppTest, FailingRecordHandlersDoNotStopThePollOrLoseRecords) {
  start();
  app_->monitor_fails = true;
  app_->run_events().row_listed("bad", "x", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 1, 2);
  app_->run_events().row_listed("NIKON", "y", RunEvents::RowKind::kCard, RunEvents::Unit::kBytes, 1, 2);
  app_->run_events().row_ended("CANON", RunEvents::RowEnd::kDone, {});
  ASSERT_TRUE(run_until([&] { return app_->handled_tasks.size() >= 2; }));
  EXPECT_EQ(app_->handled_tasks, (std::vector<std::string>{"NIKON", "CANON"}));
  ASSERT_TRUE(run_until([&] { return log_has("[ERROR] Run Record Error: broken row {x}"); }));
  ASSERT_TRUE(run_until([&] { return log_has("[ERROR] UI Update Error: monitor broke"); }));
  // The poll is still armed: a later record arrives.
  logger.info("still polling");
  ASSERT_TRUE(run_until([&] { return log_has("[INFO] still polling"); }));
  // The refresh is throttled to one per 500 ms, not one per 100 ms tick.
  const int refreshes = app_->monitor_refreshes;
  run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_LE(app_->monitor_refreshes, refreshes + 1);
}

// Waiting for the display server is no work of the window's: a tick whose
// rows wait on a slow server still takes every record that came, rather
// than one per tick with the rows falling behind the run. (Only the tick's
// separate wall-clock bound, out of reach here, hands records on sooner.)
TEST_F(AppTest, ATickWaitingOnTheDisplayStillTakesEveryRowThatCame) {
  start();
  app_->set_tick_wall_budget(std::chrono::seconds(10));
  app_->display_wait = std::chrono::milliseconds(6);
  const std::vector<std::string> rows = {"A", "B", "C", "D", "E"};
  for (const std::string& row : rows) app_->run_events().row_progress(row, RunEvents::Progress{});
  app_->_poll_queues();
  EXPECT_EQ(app_->handled_tasks, rows);
}

TEST_F(AppTest, CloseSavesTheSettingsSaysSoOnlyWhenWrittenAndDestroysTheWindow) {
  struct Case {
    std::string before;
    std::string after;
    bool saved;
  } cases[] = {
      // A hand-written file: rewritten in the file's own layout, the unknown
      // member kept.
      {"{\"AUTO_EJECT\": true, \"MY_NOTE\": \"x\"}", "{\n    \"AUTO_EJECT\": true,\n    \"MY_NOTE\": \"x\"\n}", true},
      // A file that cannot be read: nothing to save, so it stays as it is and
      // only the error line is printed.
      {"{\"AUTO_EJECT\": true,}", "{\"AUTO_EJECT\": true,}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    if (!interp_) {  // the previous case's close ended Tk
      std::string why;
      interp_ = start_tk(&why);
      ASSERT_TRUE(interp_) << why;
    }
    config.reset_to_defaults(false);
    write_file(settings_file_, c.before);
    start();
    drain_bus();
    const std::string close_command = interp().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
    ASSERT_FALSE(close_command.empty());
    ::testing::internal::CaptureStdout();
    interp().call({close_command});
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(settings_file_), c.after);
    EXPECT_EQ(Tk_GetNumMainWindows(), 0);
    auto records = take_log_records();
    if (c.saved) {
      EXPECT_NE(console.find("[INFO] 設定已儲存: {}\n"), std::string::npos) << console;
      EXPECT_TRUE(config.AUTO_EJECT.get());
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back().message, "設定已儲存: {}");
      EXPECT_EQ(records.back().level, "INFO");
    } else {
      EXPECT_NE(console.find("Error saving settings: "), std::string::npos) << console;
      EXPECT_EQ(console.find("設定已儲存"), std::string::npos) << console;
      EXPECT_FALSE(logged(records, "INFO", "設定已儲存"));
    }
    app_.reset();
    interp_.reset();
  }
}

TEST_F(AppTest, ObjectsHandedOverFromOtherThreadsAreReleasedOnTheUiThread) {
  start();
  struct Probe {
    explicit Probe(Tcl_ThreadId* where) : released_on(where) {}
    ~Probe() { *released_on = Tcl_GetCurrentThread(); }
    Tcl_ThreadId* released_on;
  };
  Tcl_ThreadId released_on = nullptr;
  std::thread([&] { app_->release_on_ui_thread(std::make_shared<Probe>(&released_on)); }).join();
  EXPECT_EQ(released_on, nullptr);
  app_->_gc_collect();
  EXPECT_EQ(released_on, Tcl_GetCurrentThread());
}

// Tk's own dialogs (the quit question, the folder chooser) speak the
// window's language.
TEST_F(AppTest, TkDialogsUseChineseTexts) {
  start();
  const struct {
    const char *english, *chinese;
  } cases[] = {{"&Yes", "是(&Y)"}, {"&No", "否(&N)"}, {"&OK", "確定(&O)"}, {"&Cancel", "取消(&C)"},
               {"&Directory:", "資料夾(&D)："}, {"&Selection:", "選擇(&S)："}, {"Choose Directory", "選擇資料夾"}};
  for (const auto& c : cases) {
    // Looked up from Tk's namespace, as its dialogs do.
    EXPECT_EQ(interp().call({"namespace", "eval", "::tk", std::string("::msgcat::mc {") + c.english + "}"}),
              c.chinese);
  }
}

TEST_F(AppTest, WithoutTkdndTheWindowStartsAfterOneErrorLine) {
  // Makes the package's loading fail as if its files were missing.
  interp().call({"package", "ifneeded", "tkdnd", "2.6", "error {cannot find library}"});
  start();
  // On the bus, or already in the panel if the first poll came during start-up.
  auto records = take_log_records();
  for (const std::string& line : log_lines()) {
    if (line.rfind("[ERROR] ", 0) == 0) records.push_back({line.substr(8), "ERROR"});
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_NE(records[0].message.find("tkdnd"), std::string::npos);
  EXPECT_EQ(interp().call({"wm", "title", "."}), "Quorvel! V1.6.4 - 智慧備份工具");
}

TEST(WindowIcon, LooksUnderTheResourceRootThenUnderTheGuiSources) {
  TempDir root;
  const auto relative = std::filesystem::path("src") / "resources" / "icon.png";
  const auto gui_dir = root / "gui_sources";
  EXPECT_EQ(find_icon_file(root.path(), gui_dir), std::nullopt);
  std::filesystem::create_directories((gui_dir / relative).parent_path());
  write_file(gui_dir / relative, "png");
  EXPECT_EQ(find_icon_file(root.path(), gui_dir), gui_dir / relative);
  std::filesystem::create_directories((root.path() / relative).parent_path());
  write_file(root.path() / relative, "png");
  EXPECT_EQ(find_icon_file(root.path(), gui_dir), root.path() / relative);
  // The development run's icon is in the source tree.
  EXPECT_TRUE(find_icon_file(resource_root(), resource_root() / "src" / "gui").has_value());
}

}  // namespace
}  // namespace quorvel::testing
