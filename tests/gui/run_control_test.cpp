// Run control from the window's panels: the action buttons' states, the
// checks at Start, drops and keys on the path entries, the connection line,
// the DNG switch, and what the window refuses or asks while a run goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app_fixture.h"
#include "gate.h"
#include "core/copier.h"
#include "gui/panels/config_panel.h"
#include "gui/window_size.h"
#include "tk/tkdnd.h"

// clang-format off
#include <tk.h>  // last: X11 defines Status
// clang-format on

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

class RunControlTest : public AppFixture {
 protected:
  // A drop as tkdnd's X11 handler takes it, the dragged data read from the
  // selection stubbed with what a file manager sends.
  void drop_uris(const std::string& target, const std::string& uri_list) {
    dragged_ = uri_list;
    if (selection_.name().empty())
      selection_ = interp().create_named_command("::tkdnd::xdnd::_selection_get",
                                                 [this](const tk::Args&) { return dragged_; });
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"_drag_source", "0x1"},
                                                          {"_drop_target", target},
                                                          {"_common_drag_source_types", "text/uri-list"},
                                                          {"_common_drop_target_types", "DND_Files"},
                                                          {"_typelist", "text/uri-list"},
                                                          {"_types", "text/uri-list"},
                                                          {"_action", "copy"},
                                                          {"_actionlist", "copy"},
                                                          {"_pressedkeys", ""}})
      interp().call({"set", "::tkdnd::xdnd::" + name, value});
    interp().call({"::tkdnd::xdnd::_HandleXdndDrop", 0});
  }
  std::string button_text(const tk::Button& button) {
    return interp().call({button.path(), "itemcget", "label", "-text"});
  }
  bool start_enabled() { return app_->action_panel().btn_start().enabled(); }
  bool stop_enabled() { return app_->action_panel().btn_stop().enabled(); }

  // One card, a folder holding `file` (below DCIM/100CANON), listed by an
  // open gated disk source (card_source_), and an empty working folder,
  // whose path is given.
  std::filesystem::path one_card_and_a_working_folder(const std::string& file, const std::string& content) {
    const auto card = temp_ / "CARD1";
    write_file(card / "SN.txt", "20260212_101500_Canon-EOS-R5_7");
    write_file(card / "DCIM" / "100CANON" / file, content);
    GatedDiskSource& source = own_source<GatedDiskSource>();
    card_source_ = &source;
    source.open();
    DiskEntry disk;
    disk.device_identifier = "disk9";
    disk.mount_point = card.string();
    source.listing.disks.push_back(disk);
    const auto work = temp_ / "work";
    std::filesystem::create_directories(work);
    return work;
  }

  void TearDown() override {
    selection_ = tk::Command();  // before the interpreter goes
    AppFixture::TearDown();
  }

  std::string dragged_;
  tk::Command selection_;
  GatedDiskSource* card_source_ = nullptr;
};

TEST_F(RunControlTest, ButtonsStartIdleAndSetStateRestoresThem) {
  start_app();
  EXPECT_TRUE(start_enabled());
  EXPECT_FALSE(stop_enabled());
  EXPECT_TRUE(app_->action_panel().btn_eject_all().enabled());
  app_->action_panel().set_state(true);
  EXPECT_FALSE(start_enabled());
  EXPECT_TRUE(stop_enabled());
  app_->action_panel().set_state(false);
  EXPECT_TRUE(start_enabled());
  EXPECT_FALSE(stop_enabled());
  EXPECT_TRUE(app_->action_panel().btn_eject_all().enabled());
  // Start and Stop share the spare width; eject all keeps its 100 px.
  interp().call({"update"});
  auto width = [&](const tk::Widget& w) { return std::stoi(interp().call({"winfo", "width", w.path()})); };
  EXPECT_EQ(width(app_->action_panel().btn_start()), width(app_->action_panel().btn_stop()));
  EXPECT_GT(width(app_->action_panel().btn_start()), 100);
  EXPECT_EQ(width(app_->action_panel().btn_eject_all()), 100);
}

TEST_F(RunControlTest, StartRefusesAnEmptyOrMissingWorkingFolderWithDialogAndLogLine) {
  const struct {
    std::string typed;
    std::string nas;
    std::string dialog_text;
    std::string log_line;
  } cases[] = {
      {"", "", "工作目錄未設定", "[ERROR] 工作目錄未設定"},
      {"/no/such {dir} [x]", "", "工作目錄不存在:\n/no/such {dir} [x]",
       "[ERROR] 工作目錄不存在: /no/such {dir} [x]"},
  };
  start_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    app_->config_panel().entry_work().set(c.typed);
    app_->config_panel().entry_nas().set(c.nas);
    const size_t lines_before = log_lines().size();
    auto dialog = answer_next_dialog("ok");
    click(app_->action_panel().btn_start());
    ASSERT_TRUE(dialog->shown);
    EXPECT_EQ(dialog->title, "路徑錯誤");
    EXPECT_EQ(dialog->message, c.dialog_text);
    EXPECT_EQ(log_lines().back(), c.log_line);
    EXPECT_EQ(log_lines().size(), lines_before + 1);  // the log was not cleared
    EXPECT_TRUE(start_enabled());
    EXPECT_FALSE(stop_enabled());
    EXPECT_FALSE(app_->in_running_state());
    EXPECT_FALSE(app_->controller().is_running());
  }
}

// Each fault a typed folder or the converter can have gets its own dialog
// and log line, names the folder as the run would use it, and starts nothing.
TEST_F(RunControlTest, StartRefusesFoldersAndConvertersThatCannotServeWithTheirOwnDialogs) {
  ScopedEnv home("HOME", temp_.path().string());
  write_file(temp_ / "a file", "x");
  fs::create_directories(temp_ / "work");
  const std::string file = (temp_ / "a file").string();
  const struct {
    std::string work, nas;
    bool dng;
    std::string title, message, work_shown;
  } cases[] = {
      {"  " + file + " ", "", false, "路徑錯誤", "工作目錄不是資料夾:\n" + file, file},
      {"~/a file", "", false, "路徑錯誤", "工作目錄不是資料夾:\n" + file, file},
      {"~/no/such", "", false, "路徑錯誤", "工作目錄不存在:\n" + (temp_ / "no/such").string(),
       (temp_ / "no/such").string()},
      {"~/work", " /no/nas ", false, "路徑錯誤", "NAS 路徑不存在或不是資料夾:\n/no/nas", (temp_ / "work").string()},
      {"~/work", "~/a file", false, "路徑錯誤", "NAS 路徑不存在或不是資料夾:\n" + file, (temp_ / "work").string()},
      {"~/work", "", true, "DNG 轉換器",
       "找不到 DNG 轉換器:\n/no/converter\n\n請在「設定」中指定 DNG 轉換器，或關閉 DNG 轉換。",
       (temp_ / "work").string()},
  };
  config.DNG_CONVERTER_PATH.set("/no/converter");
  start_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.work + " | " + c.nas);
    app_->config_panel().entry_work().set(c.work);
    app_->config_panel().entry_nas().set(c.nas);
    if (app_->config_panel().get_dng_enabled() != c.dng) app_->config_panel().sw_dng().toggle();
    auto dialog = answer_next_dialog("ok");
    click(app_->action_panel().btn_start());
    ASSERT_TRUE(dialog->shown);
    EXPECT_EQ(dialog->title, c.title);
    EXPECT_EQ(dialog->message, c.message);
    EXPECT_EQ(log_lines().back().rfind("[ERROR] ", 0), 0u) << log_lines().back();
    EXPECT_EQ(log_lines().back().find("[ERROR] [ERROR]"), std::string::npos) << log_lines().back();
    EXPECT_EQ(app_->config_panel().get_work_path(), c.work_shown);
    EXPECT_FALSE(app_->in_running_state());
    EXPECT_FALSE(app_->controller().is_running());
  }
}

// A pattern or suffix from the settings file that leads outside the working
// folder, or an ending list that selects nothing: Start names each problem
// in one dialog, as the settings window's save would, and starts nothing.
TEST_F(RunControlTest, StartRefusesPlacementSettingsTheSettingsWindowWouldNotSave) {
  fs::create_directories(temp_ / "work");
  config.TARGET_FOLDER_STRUCTURE.set("../esc/{日期}{後綴}");
  config.RAW_FOLDER_SUFFIX.set("/../../escape_raw");
  config.VIDEO_EXTENSIONS.set({});
  start_app();
  app_->config_panel().entry_work().set((temp_ / "work").string());
  auto dialog = answer_next_dialog("ok");
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(dialog->shown);
  EXPECT_EQ(dialog->title, "設定錯誤");
  EXPECT_EQ(dialog->message,
            "設定無法使用，請在設定視窗中修正：\n命名格式不可含有「..」資料夾：資料夾必須建在工作目錄之內。"
            "\n影片副檔名不可為空：清單外的檔案不會被備份。"
            "\nRAW資料夾後綴不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。");
  EXPECT_EQ(log_lines().back().rfind("[ERROR] 設定無法使用", 0), 0u) << log_lines().back();
  EXPECT_FALSE(app_->in_running_state());
  EXPECT_FALSE(app_->controller().is_running());
  EXPECT_EQ(fs::directory_iterator(temp_ / "work"), fs::directory_iterator());
}

// A missing working folder whose parent is there is offered to be made; no
// keeps everything as it was, yes makes it and the run starts.
TEST_F(RunControlTest, AMissingWorkingFolderCanBeMadeAtStart) {
  const fs::path work = temp_ / "Backup 2026";
  start_app();
  app_->config_panel().entry_work().set(work.string() + " ");
  const std::string missing = "🔌 找不到此資料夾，無法判斷它所在的磁碟與連線";
  app_->_update_hardware_spec();
  ASSERT_TRUE(run_until([&] { return app_->config_panel().lbl_conn_info().text() == missing; }));
  auto no = answer_next_dialog("no");
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(no->shown);
  EXPECT_EQ(no->title, "建立工作目錄");
  EXPECT_EQ(no->message, "工作目錄不存在:\n" + work.string() + "\n\n要建立這個資料夾嗎？");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(app_->in_running_state());

  auto yes = answer_next_dialog("yes");
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(yes->shown);
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(app_->in_running_state());
  // No card: the run ends at once.
  EXPECT_TRUE(run_until([&] { return !app_->in_running_state(); }));
  // The line under the field no longer says the folder is not there.
  EXPECT_TRUE(run_until([&] { return app_->config_panel().lbl_conn_info().text() != missing; }));

  // One made elsewhere (a file manager) loses it at the next card scan.
  const fs::path other = temp_ / "Made Elsewhere";
  app_->config_panel().entry_work().set(other.string());
  app_->_update_hardware_spec();
  ASSERT_TRUE(run_until([&] { return app_->config_panel().lbl_conn_info().text() == missing; }));
  fs::create_directories(other);
  app_->_auto_refresh_sd();
  EXPECT_TRUE(run_until([&] { return app_->config_panel().lbl_conn_info().text() != missing; }));
}

TEST_F(RunControlTest, DropsReplaceTheEntryAndCallTheChangeCallbackOnce) {
  interp().call({"wm", "geometry", ".", "600x400"});
  std::optional<tk::Command> dnd = tk::load_tkdnd(interp());
  ASSERT_TRUE(dnd.has_value());
  tk::RootWidget root(interp(), "#000000");
  int changes = 0;
  ConfigPanel panel(root, "/old/path", {}, {}, [&] { ++changes; });
  std::vector<std::string> notes;
  panel.set_note_callback([&](const std::string& note) { notes.push_back(note); });
  panel.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  interp().call({"update"});
  EXPECT_EQ(panel.get_work_path(), "/old/path");
  EXPECT_EQ(panel.get_nas_path(), "");
  EXPECT_TRUE(panel.entry_nas().showing_placeholder());

  const struct {
    const char* what;
    std::string uris;
    std::string entry;
    size_t notes;
  } cases[] = {
      // tkdnd hands a path with blanks as a braced list element.
      {"blanks", "file:///media/My%20Card%201/DCIM\r\n", "/media/My Card 1/DCIM", 0},
      {"no blanks", "file:///media/CARD/DCIM\r\n", "/media/CARD/DCIM", 0},
      {"braces of its own", "file:///tmp/%7Bx%7D%20%5By%5D\r\n", "/tmp/{x} [y]", 0},
      {"several: the first", "file:///a%20b\r\nfile:///c\r\n", "/a b", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    changes = 0;
    notes.clear();
    drop_uris(panel.entry_work().entry_path(), c.uris);
    EXPECT_EQ(panel.get_work_path(), c.entry);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(notes.size(), c.notes);
  }
  // The NAS entry takes drops too, and its change is reported the same way.
  changes = 0;
  drop_uris(panel.entry_nas().entry_path(), "file:///Volumes/NAS%20Share\r\n");
  EXPECT_EQ(panel.get_nas_path(), "/Volumes/NAS Share");
  EXPECT_EQ(changes, 1);
}

TEST_F(RunControlTest, ReturnAndLeavingEitherEntryCallTheChangeCallback) {
  tk::RootWidget root(interp(), "#000000");
  int changes = 0;
  ConfigPanel panel(root, "", {}, {}, [&] { ++changes; });
  panel.grid({"-row", 0, "-column", 0});
  interp().call({"update"});
  EXPECT_EQ(panel.get_work_path(), "");
  type_into(panel.entry_nas().entry_path(), "/nas/x y");
  interp().call({"event", "generate", panel.entry_nas().entry_path(), "<KeyPress>", "-keysym", "Return"});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(panel.get_nas_path(), "/nas/x y");  // typed as is, not trimmed
  interp().call({"event", "generate", panel.entry_work().entry_path(), "<KeyPress>", "-keysym", "Return"});
  EXPECT_EQ(changes, 2);
  interp().call({"focus", "-force", panel.entry_work().entry_path()});
  interp().call({"update"});
  changes = 0;
  interp().call({"focus", "-force", panel.entry_nas().entry_path()});
  interp().call({"update"});
  EXPECT_EQ(changes, 1);  // the working folder's entry was left
  // The entry's own placeholder handling still works beside ours.
  panel.entry_nas().set("");
  interp().call({"focus", "-force", panel.entry_work().entry_path()});
  interp().call({"update"});
  EXPECT_TRUE(panel.entry_nas().showing_placeholder());
  EXPECT_EQ(panel.get_nas_path(), "");

  // The connection line and the DNG switch.
  panel.update_connection_info("USB 3.0 Reader (5 Gb/s)");
  EXPECT_EQ(panel.lbl_conn_info().text(), "🔌 已識別連線：USB 3.0 Reader (5 Gb/s)");
  panel.update_connection_info("");
  EXPECT_EQ(panel.lbl_conn_info().text(), "");
  // The lookup's failures read as what they mean, not as a connection.
  panel.update_connection_info("位置未知");
  EXPECT_EQ(panel.lbl_conn_info().text(), "🔌 找不到此資料夾，無法判斷它所在的磁碟與連線");
  panel.update_connection_info("無法識別磁碟");
  EXPECT_EQ(panel.lbl_conn_info().text(), "🔌 無法判斷此資料夾所在的磁碟與連線");
  EXPECT_FALSE(panel.get_dng_enabled());
  panel.sw_dng().toggle();
  EXPECT_TRUE(panel.get_dng_enabled());
}

TEST_F(RunControlTest, BrowsingPutsTheChosenFolderInItsEntryAndCancelChangesNothing) {
  start_app();
  // The system's folder chooser, answered as a user would: a folder, then
  // Cancel (an empty answer).
  std::vector<std::string> answers = {temp_.path().string(), "", "/Volumes/NAS {x} [y]", ""};
  std::vector<tk::Args> asked;
  tk::Command chooser = interp().create_named_command("::tk_chooseDirectory", [&](const tk::Args& args) {
    asked.push_back(args);
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  app_->config_panel().entry_work().set("/old");
  click(app_->config_panel().btn_browse_work());
  EXPECT_EQ(app_->config_panel().get_work_path(), temp_.path().string());
  ASSERT_TRUE(run_until([&] { return !app_->config_panel().lbl_conn_info().text().empty(); }));
  click(app_->config_panel().btn_browse_work());
  EXPECT_EQ(app_->config_panel().get_work_path(), temp_.path().string());
  // The chooser opens at the folder already given.
  ASSERT_EQ(asked.size(), 2u);
  auto at = std::find(asked[1].begin(), asked[1].end(), "-initialdir");
  ASSERT_NE(at, asked[1].end());
  EXPECT_EQ(*(at + 1), temp_.path().string());

  click(app_->config_panel().btn_browse_nas());
  EXPECT_EQ(app_->config_panel().get_nas_path(), "/Volumes/NAS {x} [y]");
  click(app_->config_panel().btn_browse_nas());
  EXPECT_EQ(app_->config_panel().get_nas_path(), "/Volumes/NAS {x} [y]");
  chooser = tk::Command();
}

TEST_F(RunControlTest, AConfiguredWorkingFolderShowsItsConnectionAfterAboutASecond) {
  config.DEFAULT_WORKING_FOLDER.set(temp_.path().string());
  start_app();
  EXPECT_EQ(app_->config_panel().get_work_path(), temp_.path().string());
  EXPECT_EQ(app_->config_panel().lbl_conn_info().text(), "");
  ASSERT_TRUE(run_until([&] { return !app_->config_panel().lbl_conn_info().text().empty(); },
                        std::chrono::seconds(10)));
  EXPECT_EQ(app_->config_panel().lbl_conn_info().text().rfind("🔌 ", 0), 0u);
}

// A run the controller accepts and that ends at once (no rsync to copy with):
// the window takes it as started, and its end frees the window.
TEST_F(RunControlTest, ARunThatEndsAtOnceIsAcceptedAndItsEndFreesTheWindow) {
  const auto work = temp_ / "work";
  std::filesystem::create_directories(work / "empty");
  start_app();
  app_->config_panel().entry_work().set(work.string());
  ScopedEnv no_rsync("PATH", (work / "empty").string());
  click(app_->action_panel().btn_start());
  EXPECT_TRUE(app_->in_running_state());
  EXPECT_TRUE(log_has("[INFO] ====== 開始備份 ======"));
  ASSERT_TRUE(run_until([&] { return !app_->in_running_state(); }, std::chrono::seconds(10)));
  EXPECT_EQ(app_->status_text(), "系統狀態: 發生錯誤");
  EXPECT_TRUE(start_enabled());
  EXPECT_FALSE(stop_enabled());
  app_->controller().wait_for_run();
}

TEST_F(RunControlTest, DuringARunScansEjectAllAndCloseAreHeldBackAndAStopDrains) {
  // One card in a folder; its date group is held before any copy starts.
  const auto work = one_card_and_a_working_folder("MVI_0001.MP4", "video");
  start_app();
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false, release = false;
  app_->controller().set_copier_hook([&](Copier&) {
    std::unique_lock<std::mutex> lock(mutex);
    held = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  });
  auto let_go = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    cv.notify_all();
  };
  struct LetGo {
    std::function<void()> fn;
    ~LetGo() { fn(); }
  } let_go_at_end{let_go};

  app_->config_panel().entry_work().set(work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->controller().is_running());
  EXPECT_TRUE(app_->in_running_state());
  EXPECT_FALSE(start_enabled());
  EXPECT_TRUE(stop_enabled());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] ====== 開始備份 ======"});
  ASSERT_TRUE(run_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return held && app_->task_widgets().count("CARD1");
  }));

  // No auto-refresh scan while the backup runs.
  const int listings = card_source_->listings.load();
  app_->_auto_refresh_sd();
  EXPECT_TRUE(app_->wait_for_background_work(std::chrono::milliseconds(0)));
  EXPECT_EQ(card_source_->listings.load(), listings);

  // Eject all only says why not.
  click(app_->action_panel().btn_eject_all());
  EXPECT_EQ(log_lines().back(), "[WARNING] 備份中，請先停止。");
  EXPECT_TRUE(app_->wait_for_background_work(std::chrono::milliseconds(0)));

  // Closing asks; "no" keeps the window and the run.
  auto dialog = answer_next_dialog("no");
  interp().call({interp().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  ASSERT_TRUE(dialog->shown);
  EXPECT_EQ(dialog->title, "確認離開");
  EXPECT_EQ(dialog->message, "備份任務正在進行中！\n確定要中斷所有操作並離開程式嗎？");
  EXPECT_EQ(interp().call({"winfo", "exists", "."}), "1");
  EXPECT_TRUE(app_->controller().is_running());

  // Stop: the active row shows the user stop at once; the button says so
  // until the stop has returned; "已手動停止" ends the running state.
  click(app_->action_panel().btn_stop());
  EXPECT_EQ(log_lines().back(), "[WARNING] !!! 正在停止 !!!");
  EXPECT_EQ(app_->task_widgets().at("CARD1")->stat_lbl().text(), "⚠ 使用者中止");
  EXPECT_FALSE(stop_enabled());
  EXPECT_EQ(button_text(app_->action_panel().btn_stop()), "停止中...");
  ASSERT_TRUE(run_until([&] { return app_->status_text() == "系統狀態: 已手動停止"; }));
  ASSERT_TRUE(run_until([&] { return button_text(app_->action_panel().btn_stop()) == "■ 停止"; }));
  EXPECT_TRUE(start_enabled());
  EXPECT_FALSE(stop_enabled());
  EXPECT_FALSE(app_->in_running_state());

  // A start while the stopped run still drains is refused: the window keeps
  // its log and rows and stays idle.
  click(app_->action_panel().btn_start());
  EXPECT_FALSE(app_->in_running_state());
  EXPECT_TRUE(start_enabled());
  ASSERT_TRUE(run_until([&] { return log_has("[WARNING] 備份任務已在執行中..."); }));
  EXPECT_TRUE(log_has("[WARNING] !!! 正在停止 !!!"));
  EXPECT_EQ(app_->task_widgets().count("CARD1"), 1u);

  let_go();
  app_->controller().wait_for_run();
  // The drained run ends stopped: its end says so again, never "備份完成".
  run_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(app_->status_text(), "系統狀態: 已手動停止");
  EXPECT_FALSE(log_has("[SUCCESS] 🎉 所有操作已完成！"));
  EXPECT_EQ(app_->task_widgets().at("CARD1")->stat_lbl().text(), "⚠ 使用者中止");
  EXPECT_FALSE(std::filesystem::exists(work / "20260212_Video" / "20260212_101500_Canon-EOS-R5_7" / "DCIM"));
}

// A click on Stop as the run ends, once its end is decided (here while it
// writes its report), stops nothing: the row is not marked as stopped by the
// user and the run ends as it decided, saying so once.
TEST_F(RunControlTest, AStopClickedAfterTheEndIsDecidedLeavesTheRowsAsTheRunEnds) {
  const auto work = one_card_and_a_working_folder("IMG_0001.JPG", "photo");
  start_app();
  Gate in_report, let_go;
  struct LetGo {
    Gate& gate;
    ~LetGo() { gate.open(); }
  } let_go_at_end{let_go};
  app_->controller().set_report_thumbnails([&](const std::string&) -> std::optional<std::string> {
    in_report.open();
    let_go.wait();
    return std::nullopt;
  });
  app_->config_panel().entry_work().set(work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(in_report.wait());
  ASSERT_TRUE(run_until([&] { return app_->task_widgets().count("CARD1") == 1; }));
  click(app_->action_panel().btn_stop());
  EXPECT_EQ(log_lines().back(), "[INFO] 備份已完成，無需停止");
  EXPECT_FALSE(log_has("[WARNING] !!! 正在停止 !!!"));
  let_go.open();
  app_->controller().wait_for_run();
  ASSERT_TRUE(run_until([&] { return app_->status_text() == "系統狀態: 備份完成"; }));
  EXPECT_NE(app_->task_widgets().at("CARD1")->stat_lbl().text(), "⚠ 使用者中止");
  EXPECT_FALSE(log_has("[WARNING] 正在停止備份任務..."));
}

// A stopped run's end may reach the window after the next start: the user
// pressed Start once the run had drained, before the window's poll took the
// end. It belongs to the earlier run and leaves the new one running.
TEST_F(RunControlTest, AStoppedRunsLateEndLeavesTheNextRunRunning) {
  const auto work = one_card_and_a_working_folder("MVI_0001.MP4", "video");
  start_app();
  // Each run's date group is held before any copy starts.
  Gate held[2], let_go[2];
  std::atomic<int> groups{0};
  app_->controller().set_copier_hook([&](Copier&) {
    const int run = std::min(groups++, 1);
    held[run].open();
    let_go[run].wait();
  });
  struct LetGo {
    Gate* gates;
    ~LetGo() {
      gates[0].open();
      gates[1].open();
    }
  } let_go_at_end{let_go};

  app_->config_panel().entry_work().set(work.string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(held[0].wait());
  click(app_->action_panel().btn_stop());
  ASSERT_TRUE(run_until([&] {
    return app_->status_text() == "系統狀態: 已手動停止" && button_text(app_->action_panel().btn_stop()) == "■ 停止";
  }));
  EXPECT_FALSE(app_->in_running_state());
  let_go[0].open();
  app_->controller().wait_for_run();  // its end is told; the window has not taken it

  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->in_running_state());
  ASSERT_TRUE(held[1].wait());
  // The new run's row comes after the old run's end: once it is shown, that
  // end has been taken.
  ASSERT_TRUE(run_until([&] { return app_->task_widgets().count("CARD1") == 1; }));
  EXPECT_TRUE(app_->in_running_state());
  EXPECT_FALSE(start_enabled());
  EXPECT_TRUE(stop_enabled());
  EXPECT_NE(app_->status_text(), "系統狀態: 已手動停止");

  click(app_->action_panel().btn_stop());
  let_go[1].open();
  app_->controller().wait_for_run();
  ASSERT_TRUE(run_until([&] { return app_->status_text() == "系統狀態: 已手動停止"; }));
}

TEST_F(RunControlTest, ClosingDuringARunWithYesStopsItAndCloses) {
  static auto* slow = new GatedDiskSource;
  use_source(slow);
  start_app();
  app_->config_panel().entry_work().set(temp_.path().string());
  click(app_->action_panel().btn_start());
  ASSERT_TRUE(app_->controller().is_running());
  auto dialog = answer_next_dialog("yes");
  interp().call({interp().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
  ASSERT_TRUE(dialog->shown);
  EXPECT_FALSE(app_->controller().is_running());
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  slow->open();
}

TEST(WindowSize, TheDefaultFitsTheUsableScreenButNotBelowTheMinimum) {
  const struct {
    WindowSize usable, first;
  } cases[] = {
      {{1920, 1200}, {1000, 1100}},  // room enough
      {{1920, 1053}, {1000, 1053}},  // a 1080 p screen with a panel
      {{1366, 708}, {1000, 708}},    // a 1366x768 laptop with a panel
      {{1280, 500}, {1000, 600}},    // smaller than the minimum: the minimum
      {{0, 0}, {1000, 1100}},        // unknown
  };
  for (const auto& c : cases)
    EXPECT_EQ(initial_window_size({1000, 1100}, {900, 600}, c.usable), c.first) << c.usable.height;
  EXPECT_EQ(parse_window_size("1000x1100"), (WindowSize{1000, 1100}));
  for (const char* bad : {"", "1000", "1000x", "x1100", "1000x1100+0+0", "-5x10"})
    EXPECT_EQ(parse_window_size(bad), std::nullopt) << bad;
}

TEST_F(RunControlTest, TheFirstSizeFitsThisScreen) {
  start_app();
  auto max = interp().call_list({"wm", "maxsize", "."});
  const int usable_height = std::stoi(max.at(1));
  const int height = std::stoi(interp().call({"winfo", "height", "."}));
  EXPECT_EQ(height, std::min(1100, std::max(600, usable_height - App::kTitleBarAllowance)));
}

// On a small laptop screen the window at its minimum size still shows the
// status bar (where the run's end appears) and some of each list.
TEST_F(RunControlTest, AtItsMinimumSizeTheStatusBarAndTheListsStayInView) {
  start_app();
  EXPECT_LE(config.UI_CONSTANTS.WINDOW_MIN_HEIGHT, 640);
  interp().call({"wm", "geometry", ".",
                 std::to_string(config.UI_CONSTANTS.WINDOW_MIN_WIDTH) + "x" +
                     std::to_string(config.UI_CONSTANTS.WINDOW_MIN_HEIGHT)});
  interp().call({"update"});
  const int window_height = std::stoi(interp().call({"winfo", "height", "."}));
  EXPECT_EQ(window_height, config.UI_CONSTANTS.WINDOW_MIN_HEIGHT);
  auto bottom_of = [&](const std::string& path) {
    return std::stoi(interp().call({"winfo", "rooty", path})) + std::stoi(interp().call({"winfo", "height", path})) -
           std::stoi(interp().call({"winfo", "rooty", "."}));
  };
  const std::string status = app_->status_label_path();
  EXPECT_LE(bottom_of(status), window_height);
  EXPECT_GT(std::stoi(interp().call({"winfo", "height", status})), 10);
  EXPECT_TRUE(interp().call({"winfo", "ismapped", status}) == "1");
  for (const std::string& list : {app_->sd_card_panel().scroll().path(), app_->task_panel().scroll().path()}) {
    EXPECT_GT(std::stoi(interp().call({"winfo", "height", list})), 40) << list;
  }
}

}  // namespace
}  // namespace quorvel::testing
