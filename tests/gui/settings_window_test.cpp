// The settings window in the real main window: its frame and grab, the
// fields as the configuration stands, save and cancel against the settings
// file, the converter's search and drops, the folder chooser, one instance.

#include "gui/settings_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app_fixture.h"
#include "gui/converter_search.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// An environment variable set for the lifetime of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string at once, because the pointer from getenv may no longer
  // be valid after setenv.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again rather than set to an empty text, since programs
  // can tell the two apart.
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Kept as a pointer, not copied: the name must outlive the object, as the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> saved_;
};

// Drives the settings window through Tk itself, with generated mouse events, answered message
// boxes and simulated drops, so that a test passes through the same bindings as a user.
class SettingsWindowTest : public AppFixture {
 protected:
  // Starts the application on the first call only, so a test can prepare the configuration before
  // it or start the application itself. The update handles pending events, which lets the window
  // be laid out before a click is aimed at it. The reference is good until the window closes; call
  // this again for the next one.
  SettingsWindow& open() {
    if (!app_) start_app();
    app_->_open_settings();
    interp().call({"update"});
    return *app_->settings_window();
  }
  // A click as the user makes it. While the window holds the grab, Tk
  // follows the pressed button: the release must say it releases button 1
  // (-state), or later events keep going to the pressed window.
  void click(const std::string& path) {
    // The pointer has to enter first: Tk's button bindings act on a release only when they have
    // seen the pointer come into that widget.
    interp().call({"event", "generate", path, "<Enter>", "-x", 5, "-y", 5});
    interp().call({"event", "generate", path, "<ButtonPress-1>", "-x", 5, "-y", 5});
    interp().call({"event", "generate", path, "<ButtonRelease-1>", "-x", 5, "-y", 5, "-state", 256});
  }
  void click(const tk::Widget& widget) { click(widget.path()); }
  // Both parts are needed: there may be no window object at all, or one whose Tk window has
  // already been destroyed.
  bool window_open() { return app_->settings_window() && app_->settings_window()->exists(); }
  // The message box the next step opens above `parent`, answered with `ok`.
  struct BoxAnswered : Dialog {
    // Stays empty when the box has no separate detail text.
    std::string detail;
  };
  // Call this before the step that opens the box. A Tk message box keeps that step waiting in an
  // event loop of its own, and the timer set here fires inside that loop to press OK. Once the
  // step returns, the result can be read; if no box was met, its shown flag has not been set.
  std::shared_ptr<BoxAnswered> answer_box_above(const std::string& parent) {
    auto dialog = std::make_shared<BoxAnswered>();
    // Counts the looks across timer calls. With 500 looks, 20 ms apart, the wait for a box ends
    // after about ten seconds.
    auto tries = std::make_shared<int>(0);
    // The function captures the pointer to itself, so it can schedule its own next look and stays
    // alive between two timer calls.
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, dialog, tries, look, box = parent + ".__tk__messagebox"] {
      if (interp().call({"winfo", "exists", box}) == "1") {
        dialog->shown = true;
        // The texts are read before OK is pressed, because the box and its labels are destroyed
        // once it is answered.
        dialog->title = interp().call({"wm", "title", box});
        dialog->message = interp().call({box + ".msg", "cget", "-text"});
        if (interp().call({"winfo", "exists", box + ".dtl"}) == "1")
          dialog->detail = interp().call({box + ".dtl", "cget", "-text"});
        interp().call({box + ".ok", "invoke"});
        // Clearing the function breaks its hold on itself. This waits for a later timer call,
        // since doing it here would destroy the function while it is still running.
        interp().after(0, [look] { *look = nullptr; });
      } else if (++*tries < 500) {
        interp().after(20, [look] {
          if (*look) (*look)();
        });
      }
    };
    // The first look is put off too: the box does not exist until the caller takes its next step.
    interp().after(20, [look] {
      if (*look) (*look)();
    });
    return dialog;
  }
  // A drop as tkdnd's X11 handler takes it, the dragged data stubbed.
  void drop(const std::string& target, const std::string& data, const std::string& source_type,
            const std::string& target_type) {
    dragged_ = data;
    // Registered at the first drop and kept for later ones. The stub reads the member when it is
    // called, so a further drop just has to change the text. It replaces the command that would
    // ask the X server for the data, as no other program is really dragging anything.
    if (selection_.name().empty())
      selection_ = interp().create_named_command("::tkdnd::xdnd::_selection_get",
                                                 [this](const tk::Args&) { return dragged_; });
    // The handler reads the state of the drag from these variables. No drag messages came before
    // this drop, so source, target, types and action are filled in by hand.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"_drag_source", "0x1"},
                                                          {"_drop_target", target},
                                                          {"_common_drag_source_types", source_type},
                                                          {"_common_drop_target_types", target_type},
                                                          {"_typelist", source_type},
                                                          {"_types", source_type},
                                                          {"_action", "copy"},
                                                          {"_actionlist", "copy"},
                                                          {"_pressedkeys", ""}})
      interp().call({"set", "::tkdnd::xdnd::" + name, value});
    interp().call({"::tkdnd::xdnd::_HandleXdndDrop", 0});
  }
  // The stub command belongs to the interpreter, so it is given up before the base class takes the
  // application down.
  void TearDown() override {
    selection_ = tk::Command();
    AppFixture::TearDown();
  }
  fs::path settings_file() { return temp_ / "settings.json"; }

  std::string dragged_;
  // Empty until the first drop, which is how drop() knows whether the stub still has to be
  // registered.
  tk::Command selection_;
};

// The first opening goes through the real button, which covers the button's wiring; the later ones
// call the method directly.
TEST_F(SettingsWindowTest, AModalFixedSizeWindowAboveTheMainWindowOnlyOnce) {
  start_app();
  click(app_->btn_settings());
  interp().call({"update"});
  SettingsWindow* window = app_->settings_window();
  ASSERT_NE(window, nullptr);
  const std::string path = window->window().path();
  EXPECT_EQ(interp().call({"wm", "title", path}), "設定");
  // Tk reports the geometry as size and position, such as 500x650+40+60. The first seven
  // characters are the size; the position may differ between window managers.
  EXPECT_EQ(interp().call({"wm", "geometry", path}).substr(0, 7), "500x650");
  EXPECT_EQ(interp().call({"wm", "resizable", path}), "0 0");
  EXPECT_EQ(interp().call({"wm", "transient", path}), ".");
  EXPECT_EQ(interp().call({"winfo", "class", path}), "Quorvel");
  // Polled rather than read once, because Tk can grant a grab only after the window has become
  // viewable.
  ASSERT_TRUE(run_until([&] { return interp().call({"grab", "current"}) == path; }));
  // The body is taller than the window: it scrolls, the button bar stays.
  EXPECT_TRUE(run_until([&] { return window->body().view().second < 1.0; }));
  EXPECT_EQ(interp().call({"winfo", "ismapped", window->btn_save().path()}), "1");

  app_->_open_settings();
  EXPECT_EQ(app_->settings_window(), window) << "the open window is brought to the front";
  int toplevels = 0;
  // Counting the windows by title catches a second one that the pointer comparison above would
  // miss. A child is counted when it is its own toplevel, which leaves out ordinary widgets.
  for (const std::string& child : interp().call_list({"winfo", "children", "."}))
    if (interp().call({"winfo", "toplevel", child}) == child &&
        interp().call({"wm", "title", child}) == "設定")
      ++toplevels;
  EXPECT_EQ(toplevels, 1);

  // The close box discards the window and its grab; the next opening builds
  // a new one.
  interp().call({"eval", interp().call({"wm", "protocol", path, "WM_DELETE_WINDOW"})});
  // The script registered for the close box was read back from Tk and run, as a window manager's
  // request would run it.
  EXPECT_FALSE(window_open());
  EXPECT_EQ(interp().call({"grab", "current"}), "");
  open();
  EXPECT_TRUE(window_open());
}

TEST_F(SettingsWindowTest, FieldsShowTheConfigurationOfTheMomentTheWindowOpens) {
  // Blanks, braces and brackets have a meaning in Tcl. The path must reach the entry as plain
  // text, neither split nor evaluated.
  config.DEFAULT_WORKING_FOLDER.set("/Volumes/工作 {a} [b]");
  config.ORGANIZE_BY_EXIF.set(true);
  config.TARGET_FOLDER_STRUCTURE.set("");
  SettingsWindow& w = open();
  EXPECT_EQ(w.work_entry().get(), "/Volumes/工作 {a} [b]");
  EXPECT_EQ(w.dng_path_entry().get(), config.DNG_CONVERTER_PATH.get());
  EXPECT_EQ(w.raw_entry().get(), "_raw");
  EXPECT_EQ(w.dng_entry().get(), "_dng");
  EXPECT_EQ(w.video_entry().get(), "_Video");
  // An empty pattern shows the placeholder, but get() must still return an empty text; otherwise a
  // save would store the hint as if the user had typed it.
  EXPECT_TRUE(w.structure_entry().showing_placeholder());
  EXPECT_EQ(w.structure_entry().get(), "");
  EXPECT_EQ(w.raw_ext_entry().get(), ".arw, .cr2, .cr3, .nef, .raw");
  EXPECT_EQ(w.image_ext_entry().get(), ".gif, .jpeg, .jpg, .png");
  EXPECT_EQ(w.video_ext_entry().get(), ".avi, .mov, .mp4, .mts, .mxf, .ts");
  EXPECT_FALSE(w.guard_switch().get());
  EXPECT_FALSE(w.auto_eject_switch().get());
  EXPECT_TRUE(w.organize_exif_switch().get());
  EXPECT_TRUE(w.checksum_switch().get());
  EXPECT_FALSE(w.reread_check().get());
}

// The user's edits reach the file as the fourteen keys in order, the
// configuration takes them at once, and the next opening shows them.
TEST_F(SettingsWindowTest, SaveWritesTheFourteenKeysAndTheConfigurationTakesThem) {
  // The file starts with a key the window does not know and with one it does, to show what a save
  // does to each. Loading it first brings the configuration in line with the file.
  write_file(settings_file(), "{\"MY_NOTE\": \"kept\", \"AUTO_EJECT\": false}");
  SettingsManager::load_settings();
  SettingsWindow& w = open();
  w.work_entry().set("/Volumes/Work");
  w.dng_entry().set("");
  w.structure_entry().set("{日期}/{相機型號}{後綴}");
  w.raw_ext_entry().set("CR3 , .NEF, , arw , .cr3");
  w.image_ext_entry().set(".JPG, cr3");
  w.video_ext_entry().set("*.MP4 *.mov");
  // The click goes to the switch's ".mark" child. From the values at opening, these three clicks
  // turn automatic ejection on, the checksum off and the card reread on.
  click(w.auto_eject_switch().path() + ".mark");
  click(w.checksum_switch().path() + ".mark");
  click(w.reread_check().path() + ".mark");
  click(w.btn_save());
  interp().call({"update"});

  EXPECT_FALSE(window_open());
  EXPECT_EQ(interp().call({"grab", "current"}), "");
  const json file = json::parse(read_file(settings_file()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  // The save merges into the file: MY_NOTE survives, and AUTO_EJECT keeps its early place with a
  // new value. The other thirteen keys follow in the order of the change set, which makes fifteen.
  EXPECT_EQ(keys, (std::vector<std::string>{"MY_NOTE", "AUTO_EJECT", "DEFAULT_WORKING_FOLDER",
                                            "DNG_CONVERTER_PATH", "RAW_FOLDER_SUFFIX", "DNG_FOLDER_SUFFIX",
                                            "VIDEO_FOLDER_SUFFIX", "TARGET_FOLDER_STRUCTURE",
                                            "COPY_GUARD_ENABLED", "ORGANIZE_BY_EXIF", "RAW_EXTENSIONS",
                                            "IMAGE_EXTENSIONS", "VIDEO_EXTENSIONS", "ENABLE_CHECKSUM",
                                            "VERIFY_CARD_REREAD"}));
  EXPECT_EQ(config.DEFAULT_WORKING_FOLDER.get(), "/Volumes/Work");
  EXPECT_EQ(config.DNG_FOLDER_SUFFIX.get(), "");
  EXPECT_EQ(config.TARGET_FOLDER_STRUCTURE.get(), "{日期}/{相機型號}{後綴}");
  EXPECT_TRUE(config.AUTO_EJECT.get());
  EXPECT_FALSE(config.ENABLE_CHECKSUM.get());
  EXPECT_TRUE(config.VERIFY_CARD_REREAD.get());
  EXPECT_EQ(config.RAW_EXTENSIONS.get(), (StringList{".arw", ".cr3", ".nef"}));
  // Two endings from the image field, .cr3 and .jpg, followed by the three RAW endings. The
  // repeated .cr3 is expected, as the lists are joined without removing duplicates.
  EXPECT_EQ(config.IMAGE_EXTENSIONS.get(), (StringList{".cr3", ".jpg", ".arw", ".cr3", ".nef"}));
  EXPECT_EQ(config.VIDEO_EXTENSIONS.get(), (StringList{".mov", ".mp4"}));
  // The main window's own field keeps what it showed.
  EXPECT_EQ(app_->config_panel().get_work_path(), "");

  // The stored image list has five entries, four of which are RAW endings. The display filters
  // those out, so what the user sees is not the stored list but .jpg alone.
  SettingsWindow& again = open();
  EXPECT_EQ(again.raw_ext_entry().get(), ".arw, .cr3, .nef");
  EXPECT_EQ(again.image_ext_entry().get(), ".jpg") << "an ending in both fields shows as RAW only";
  EXPECT_TRUE(again.auto_eject_switch().get());
  EXPECT_TRUE(again.reread_check().get());
}

// Fields that would leave photos on the card or put them outside the
// working folder are named in a message box; nothing is saved and the edits
// stay for the user to mend.
TEST_F(SettingsWindowTest, ASaveWithAnEmptyListOrABadPatternIsRefusedInTheWindow) {
  start_app();
  // Puts a real file in place, so that "nothing saved" can be checked by comparing its bytes and
  // not just its absence.
  SettingsManager::save_settings(json::object({{"AUTO_EJECT", true}}));
  const std::string before = read_file(settings_file());
  SettingsWindow& w = open();
  w.video_ext_entry().set("  ");
  w.structure_entry().set("../{日期}{後綴}");
  // Set up ahead of the click, which does not return until the box has been answered.
  auto refused = answer_box_above(w.window().path());
  click(w.btn_save());
  ASSERT_TRUE(refused->shown);
  EXPECT_EQ(refused->title, "設定有誤");
  EXPECT_EQ(refused->message, "設定未儲存");
  // One line per problem, in the order of the fields and not of the edits: the pattern comes first
  // although the video list was changed before it.
  EXPECT_EQ(refused->detail,
            "命名格式不可含有「..」資料夾：資料夾必須建在工作目錄之內。\n"
            "影片副檔名不可為空：清單外的檔案不會被備份。");
  EXPECT_TRUE(window_open());
  EXPECT_EQ(w.structure_entry().get(), "../{日期}{後綴}");
  EXPECT_EQ(read_file(settings_file()), before);
  EXPECT_EQ(config.TARGET_FOLDER_STRUCTURE.get(), "{日期}{後綴}");
  EXPECT_EQ(config.VIDEO_EXTENSIONS.get().size(), 6u);

  // Mended, it saves and closes.
  w.video_ext_entry().set(".mov");
  w.structure_entry().set("{日期}/{後綴}");
  click(w.btn_save());
  interp().call({"update"});
  EXPECT_FALSE(window_open());
  EXPECT_EQ(config.TARGET_FOLDER_STRUCTURE.get(), "{日期}/{後綴}");
  EXPECT_EQ(config.VIDEO_EXTENSIONS.get(), StringList{".mov"});
}

TEST_F(SettingsWindowTest, CancelAndTheCloseBoxLeaveFileAndConfigurationAlone) {
  start_app();
  SettingsManager::save_settings(json::object({{"AUTO_EJECT", true}}));
  const std::string before = read_file(settings_file());
  // Both ways out run the same steps in a newly opened window. The value of close_box is printed
  // with a failure to tell which one broke.
  for (bool close_box : {false, true}) {
    SettingsWindow& w = open();
    w.work_entry().set("/elsewhere");
    w.raw_ext_entry().set(".dng");
    // The saved setting is on, so this click turns the switch off. The check for true at the end
    // of the pass therefore fails if the edit gets through.
    click(w.auto_eject_switch().path() + ".mark");
    if (close_box)
      interp().call({"eval", interp().call({"wm", "protocol", w.window().path(), "WM_DELETE_WINDOW"})});
    else
      click(w.btn_cancel());
    interp().call({"update"});
    EXPECT_FALSE(window_open()) << close_box;
    EXPECT_EQ(read_file(settings_file()), before) << close_box;
    EXPECT_EQ(config.DEFAULT_WORKING_FOLDER.get(), "") << close_box;
    // Five is the number of default RAW endings; the typed ".dng" would have left one.
    EXPECT_EQ(config.RAW_EXTENSIONS.get().size(), 5u) << close_box;
    EXPECT_TRUE(config.AUTO_EJECT.get()) << close_box;
  }
}

// A save whose file cannot be written still closes the window, says so in
// the log, and leaves the configuration as it was.
TEST_F(SettingsWindowTest, ASaveThatCannotWriteClosesAndSaysSo) {
  start_app();
  // A regular file in the place of the parent folder stops the write for any user, whereas missing
  // permissions would not stop root.
  write_file(temp_ / "blocked", "a file where the folder should be");
  // Changed after the start, so that the save is the step that meets the blocked path.
  SettingsManager::set_settings_file(temp_ / "blocked" / "settings.json");
  SettingsWindow& w = open();
  click(w.auto_eject_switch().path() + ".mark");
  // Captured around the click alone, since the save and its console message happen before the
  // click returns.
  CaptureStdout();
  click(w.btn_save());
  const std::string console = GetCapturedStdout();
  EXPECT_NE(console.find("Error saving settings: "), std::string::npos) << console;
  EXPECT_FALSE(window_open());
  // The switch was turned on in the window, yet the configuration still says off: a value that
  // could not be written is not taken over either.
  EXPECT_FALSE(config.AUTO_EJECT.get());
  // The log line may reach the log view through the event loop after the click, so it is waited
  // for.
  ASSERT_TRUE(run_until([&] {
    for (const std::string& line : log_lines())
      if (line.rfind("[ERROR] 無法儲存設定", 0) == 0) return true;
    return false;
  }));
}

TEST_F(SettingsWindowTest, AutoDetectWarnsWhenNothingIsFoundAndFillsInWhatIsFound) {
  if (fs::exists(dng_converter_bundle_candidates("")[0])) GTEST_SKIP() << "a converter is installed";
  // Both folders start empty, so the first search must fail. They are declared before the
  // environment objects and thus destroyed after them: the variables are restored while the
  // folders still exist.
  TempDir home, bin;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv path_env("PATH", bin.path().string());
  SettingsWindow& w = open();
  // A typed path that must survive the failed search, as the check after the warning shows.
  w.dng_path_entry().set("/my/typed/converter");

  auto warning = answer_box_above(w.window().path());
  click(w.btn_detect());
  ASSERT_TRUE(warning->shown);
  EXPECT_EQ(warning->title, "未找到");
#ifdef __linux__
  // Linux advice: a wrapper on the path, no application bundle.
  EXPECT_NE(warning->message.find("PATH"), std::string::npos) << warning->message;
  EXPECT_NE(warning->message.find("/usr/local/bin/adobe-dng-converter"), std::string::npos);
  EXPECT_EQ(warning->message.find(".app"), std::string::npos) << warning->message;
#else
  EXPECT_EQ(warning->message,
            "找不到 Adobe DNG Converter。\n請手動在輸入框中貼上路徑，或拖入 .app 檔案。\n\n預期路徑範例:\n"
            "/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter");
#endif
  EXPECT_EQ(w.dng_path_entry().get(), "/my/typed/converter");
  // The message box gave the grab back.
  EXPECT_EQ(interp().call({"grab", "current"}), w.window().path());

  const fs::path program = home / "Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter";
  // An empty file without execute permission is enough, because the search looks for a bundle's
  // program but does not run it.
  write_file(program, "");
  // The first watcher ended with its box, so the second box needs a new one.
  auto found = answer_box_above(w.window().path());
  click(w.btn_detect());
  ASSERT_TRUE(found->shown);
  EXPECT_EQ(found->title, "成功");
  EXPECT_EQ(found->message, "已找到 DNG 轉換器:\n" + program.string());
  EXPECT_EQ(w.dng_path_entry().get(), program.string());
}

TEST_F(SettingsWindowTest, DropsOntoTheConverterFieldResolveBundlesAndBraces) {
  TempDir apps;
  const fs::path bundle = apps / "Adobe DNG Converter.app";
  const fs::path inner = bundle / "Contents" / "MacOS" / "Adobe DNG Converter";
  write_file(inner, "#!/bin/sh\n");
  SettingsWindow& w = open();
  // Drops go to the inner entry, not to the widget around it, so the simulated drop has to name
  // the inner path as its target.
  const std::string field = w.dng_path_entry().entry_path();
  ASSERT_NE(interp().call({"info", "commands", "::tkdnd::drop_target"}), "") << "tkdnd is installed";

  // From a file manager: the bundle as a URI with escapes.
  std::string uri = "file://" + apps.path().string() + "/Adobe%20DNG%20Converter.app\r\n";
  drop(field, uri, "text/uri-list", "DND_Files");
  EXPECT_EQ(w.dng_path_entry().get(), inner.string());

  const struct {
    std::string text;
    std::string field;
  } texts[] = {
      {"{" + bundle.string() + "}", inner.string()},
      {"  " + bundle.string() + "/\n", bundle.string() + "/"},
      {" /usr/local/bin/dng {x} ", "/usr/local/bin/dng {x}"},
  };
  // Each drop replaces the field's text. The braced bundle resolves to its program; the one with a
  // trailing slash stays as it is, because it does not end in ".app"; the braces in the last text
  // stay, as they enclose only a part of it.
  for (const auto& t : texts) {
    drop(field, t.text, "text/plain;charset=utf-8", "DND_Text");
    EXPECT_EQ(w.dng_path_entry().get(), t.field) << t.text;
  }
  // Nothing else on the window takes drops.
  EXPECT_EQ(w.work_entry().get(), "");
}

TEST_F(SettingsWindowTest, TheFolderChooserFillsTheWorkingFolderOrChangesNothing) {
  SettingsWindow& w = open();
  std::vector<tk::Args> asked;
  // Handed out in order. The second, an empty text, is what Tk's chooser returns when the user
  // cancels.
  std::vector<std::string> answers{temp_.path().string(), ""};
  // Replaces Tk's own command, so no dialog opens, and records the arguments of each call for the
  // checks below.
  tk::Command chooser = interp().create_named_command("::tk_chooseDirectory", [&](const tk::Args& args) {
    asked.push_back(args);
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  click(w.btn_browse());
  EXPECT_EQ(w.work_entry().get(), temp_.path().string());
  click(w.btn_browse());
  EXPECT_EQ(w.work_entry().get(), temp_.path().string());
  // Stops here on a wrong count, because the lines below read the second call by its index.
  ASSERT_EQ(asked.size(), 2u);
  // Above the settings window, opening at the folder already given.
  auto parent = std::find(asked[1].begin(), asked[1].end(), "-parent");
  ASSERT_NE(parent, asked[1].end());
  // Tk options come as name and value pairs, so the value is the argument after the name.
  EXPECT_EQ(*(parent + 1), w.window().path());
  auto initial = std::find(asked[1].begin(), asked[1].end(), "-initialdir");
  ASSERT_NE(initial, asked[1].end());
  // The second call must start at the folder the first one put into the field.
  EXPECT_EQ(*(initial + 1), temp_.path().string());
  // Given up while the two vectors that the command refers to still exist.
  chooser = tk::Command();
}

// The developer section's link opens the product site through the
// platform's opener; one that cannot be started is an ERROR line.
TEST_F(SettingsWindowTest, TheDeveloperLinkStartsTheSiteOpener) {
  SettingsWindow& w = open();
  TempDir empty;
  {
    // With an empty folder as the whole search path the opener cannot be found by name. The
    // variable is restored at the end of the block, right after the click.
    ScopedEnv path_env("PATH", empty.path().string());
    click(w.link_label());
  }
  EXPECT_EQ(interp().call({w.link_label().path(), "cget", "-cursor"}), "hand2");
  EXPECT_TRUE(run_until([&] {
    for (const std::string& line : log_lines())
      if (line.rfind("[ERROR] 無法開啟網站: ", 0) == 0) return true;
    return false;
  }));
  EXPECT_TRUE(window_open()) << "the link leaves the window open";
}

}  // namespace
}  // namespace quorvel::testing
