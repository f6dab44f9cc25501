// The About window: its frame without a grab, the version texts, the
// release notes that wrap and scroll, one instance, the ways to open it, and
// the web site opener.

#include "gui/about_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app_fixture.h"
#include "gui/site_opener.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

class AboutWindowTest : public AppFixture {
 protected:
  // Starts the app only if the test has not done so, which lets a test set the version or PATH
  // first. The "update" call makes Tk finish the layout and pending events, so sizes and texts can
  // be read at once.
  AboutWindow& open() {
    if (!app_) start_app();
    app_->_show_about();
    interp().call({"update"});
    return *app_->about_window();
  }
  // Counts the texts that begin with start; rfind with position 0 matches only at the very
  // beginning.
  int count(const std::vector<std::string>& texts, const std::string& start) {
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& t) { return t.rfind(start, 0) == 0; }));
  }
};

TEST_F(AboutWindowTest, VersionTextsAndNineChangeLinesWithoutAGrab) {
  config.VERSION.set("1.6.4");
  AboutWindow& about = open();
  const std::string path = about.window().path();
  EXPECT_EQ(interp().call({"wm", "title", path}), "關於 Quorvel");
  // Tk answers as "500x650+X+Y"; the first seven characters leave out the position, which the
  // window manager may choose.
  EXPECT_EQ(interp().call({"wm", "geometry", path}).substr(0, 7), "500x650");
  EXPECT_EQ(interp().call({"wm", "resizable", path}), "0 0");
  EXPECT_EQ(interp().call({"wm", "transient", path}), ".");
  // Focus arrives some time after the window opens, so it is waited for. The prefix match also
  // accepts a widget inside the window.
  EXPECT_TRUE(run_until([&] { return interp().call({"focus"}).rfind(path, 0) == 0; }));
  // Not modal: nothing holds the grab, the main window takes input.
  EXPECT_EQ(interp().call({"grab", "current"}), "");

  const std::vector<std::string> texts = about.texts();
  auto has = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has("關於 Quorvel"));
  EXPECT_TRUE(has("Version 1.6.4"));
  EXPECT_TRUE(has("Quorvel 1.6.4"));
  const auto current = std::find(texts.begin(), texts.end(), "v1.6.4 (目前版本)");
  const auto earlier = std::find(texts.begin(), texts.end(), "v1.1.0");
  ASSERT_NE(current, texts.end());
  ASSERT_LT(current, earlier);
  // The texts come in display order, so the lines between the two version headings belong to the
  // newer version and the rest to the older.
  const std::vector<std::string> first(current + 1, earlier), second(earlier + 1, texts.end());
  // Five lines here, three new and then two fixes, and four below make the nine of the test's
  // name.
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(count(first, "•  [New] "), 3);
  EXPECT_EQ(count({first.begin() + 3, first.end()}, "•  [Fix] "), 2);
  EXPECT_EQ(second.size(), 4u);
  // The first three are "[New]" and only one of the four is "[Fix]", so the fix must be the last.
  EXPECT_EQ(count({second.begin(), second.begin() + 3}, "•  [New] "), 3);
  EXPECT_EQ(count(second, "•  [Fix] "), 1);
}

TEST_F(AboutWindowTest, LongChangeLinesWrapAndManyEntriesScroll) {
  AboutWindow& about = open();
  // view() gives the visible part as fractions of the content; an end above 0 shows that the notes
  // have been laid out.
  ASSERT_TRUE(run_until([&] { return about.notes().view().second > 0; }));
  const std::string line(60, 'x');
  std::vector<std::string> long_lines;
  for (int i = 0; i < 6; ++i) long_lines.push_back(" [New] " + line + " " + line + " " + line);
  for (int i = 0; i < 4; ++i)
    about._add_release_note(about.notes().content(), "v0." + std::to_string(i), long_lines);
  interp().call({"update"});
  // An end below 1.0 means that the notes reach past the visible area and have to be scrolled.
  ASSERT_TRUE(run_until([&] { return about.notes().view().second < 1.0; }));
  // The last label added: wrapped to several lines within 400 px.
  const std::string last = interp().call_list({"winfo", "children", about.notes().content().path()}).back();
  const std::string label = interp().call_list({"pack", "slaves", last}).back();
  EXPECT_LE(std::stoi(interp().call({"winfo", "reqwidth", label})), 400);
  const int one_line =
      std::stoi(interp().call({"font", "metrics", interp().call({label, "cget", "-font"}), "-linespace"}));
  // Each text has three runs of 60 characters with spaces between. The height is compared with the
  // font's own line height, so the check does not depend on the font in use.
  EXPECT_GE(std::stoi(interp().call({"winfo", "reqheight", label})), 3 * one_line);
}

// From the macOS menu command and from the button beside "⚙": one window,
// brought back instead of opened twice; a new one once it was closed.
TEST_F(AboutWindowTest, OpenedTwiceGivesOneWindow) {
  start_app();
  // Calls the Tcl command that the macOS menu item runs, so this way of opening is tested without
  // that menu.
  interp().call({"::tk::mac::ShowAbout"});
  AboutWindow* first = app_->about_window();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(app_->btn_about(), nullptr) << "X11 has no application menu";
  click(*app_->btn_about());
  EXPECT_EQ(app_->about_window(), first);
  int windows = 0;
  // A child of "." that is its own toplevel is a window and not a plain widget; the title then
  // picks out the About windows.
  for (const std::string& child : interp().call_list({"winfo", "children", "."}))
    if (interp().call({"winfo", "toplevel", child}) == child &&
        interp().call({"wm", "title", child}) == "關於 Quorvel")
      ++windows;
  EXPECT_EQ(windows, 1);

  // Destroyed through Tk, not through the app, so the app has to notice that its window is gone
  // before it opens another.
  interp().call({"destroy", first->window().path()});
  click(*app_->btn_about());
  ASSERT_NE(app_->about_window(), nullptr);
  EXPECT_TRUE(app_->about_window()->exists());
}

// A stand-in for the browser opener that writes down its arguments.
class RecordingOpener {
 public:
  RecordingOpener() {
    // The script writes each argument on a line of its own to a file named after itself, here
    // xdg-open.args. It uses only shell built-ins, so it still works when PATH holds nothing but
    // this folder.
    write_file(dir_ / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    ::chmod((dir_ / "xdg-open").c_str(), 0755);
    write_file(dir_ / "failing-open", "#!/bin/sh\nexit 4\n");
    ::chmod((dir_ / "failing-open").c_str(), 0755);
  }
  const fs::path& dir() const { return dir_.path(); }
  fs::path args_file() const { return dir_ / "xdg-open.args"; }

 private:
  TempDir dir_;
};

TEST_F(AboutWindowTest, TheSiteButtonStartsTheOpenerAndAMissingOneIsAnErrorLine) {
  RecordingOpener opener;
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", opener.dir().c_str(), 1);
  AboutWindow& about = open();
  click(about.btn_site());
  // Waits until the script has started before PATH is changed for the second click. The shell
  // creates the file before it writes to it, so the content is waited for separately below.
  const bool recorded = run_until([&] { return fs::exists(opener.args_file()); });
  TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  click(about.btn_site());
  // Given by its full path, this opener is found whatever PATH holds; it starts, but ends with
  // code 4.
  open_site(kProductSite, (opener.dir() / "failing-open").string());
  // Restored before the first ASSERT, which could leave the test early and pass the changed PATH
  // on to later tests.
  setenv("PATH", saved_path.c_str(), 1);

  ASSERT_TRUE(recorded);
  EXPECT_TRUE(run_until([&] { return read_file(opener.args_file()) == std::string(kProductSite) + "\n"; }));
  EXPECT_TRUE(
      run_until([&] { return log_has("[ERROR] 無法開啟網站: 無法啟動 xdg-open (找不到檔案或資料夾)"); }));
  // Beginning and end are matched separately, since the temporary folder's path may stand between
  // them.
  EXPECT_TRUE(run_until([&] {
    for (const std::string& line : log_lines())
      if (line.rfind("[ERROR] 無法開啟網站: ", 0) == 0 &&
          line.find("failing-open 未能開啟 (結束碼 4)") != std::string::npos)
        return true;
    return false;
  }));
}

}  // namespace
}  // namespace quorvel::testing
