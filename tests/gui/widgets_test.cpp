// The themed widget kit, driven as a user would (events), not by its methods.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "gui_test_support.h"
#include "tk/theme.h"
#include "tk/widgets/button.h"
#include "tk/widgets/check_box.h"
#include "tk/widgets/entry.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/progress_bar.h"
#include "tk/widgets/scrollable_frame.h"
#include "tk/widgets/switch.h"
#include "utils/process_run.h"
#include "utils/text_utils.h"

namespace quorvel::testing {
namespace {

// Each test gets its own root widget, named "." in Tk, on the interpreter the base fixture
// provides. The helpers speak to Tk by window path, so a test reaches a widget through its
// bindings and canvas items and not through its C++ handlers.
class WidgetsTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    // Without an interpreter there is nothing to build on, so root_ stays null and the geometry
    // call is skipped.
    if (!interp_) return;
    root_ = std::make_unique<tk::RootWidget>(interp(), C_BG);
    // A fixed size makes positions predictable: the real-pointer test aims 390 pixels in from the
    // top left and counts on still being inside the window.
    interp().call({"wm", "geometry", ".", "400x400"});
  }
  void TearDown() override {
    // The root widget goes first, while the interpreter it was built on is still in place; the
    // base teardown comes after.
    root_.reset();
    TkTest::TearDown();
  }
  void show(tk::Widget& w) {
    w.pack({"-padx", 10, "-pady", 10});
    // Runs pending layout and redraw work, so the widget is mapped and has its real size before a
    // test sends events or measures it.
    interp().call({"update"});
  }
  void event(const std::string& path, const std::string& sequence) {
    // With "-when now" Tk handles the event before the call returns, so the next line of a test
    // can check its effect without running the event loop.
    interp().call({"event", "generate", path, sequence, "-when", "now"});
  }
  // A click as Tk sees it: the pointer comes in, presses, releases, goes.
  void click(const std::string& path) {
    for (const char* sequence : {"<Enter>", "<ButtonPress-1>", "<ButtonRelease-1>", "<Leave>"})
      event(path, sequence);
  }
  // Pressed, dragged off and released there.
  void press_and_drag_away(const std::string& path) {
    // The same four events as a click with the last two swapped: the release comes when the
    // pointer has already left, so it must not count.
    for (const char* sequence : {"<Enter>", "<ButtonPress-1>", "<Leave>", "<ButtonRelease-1>"})
      event(path, sequence);
  }
  // Drives the real pointer with xdotool while the event loop runs.
  void real_pointer(const std::vector<std::string>& xdotool_args) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), xdotool_args.begin(), xdotool_args.end());
    // Polled by the event loop while the other thread sets it, hence atomic. The plain bool below
    // is read only after join(), which makes the thread's write visible.
    std::atomic<bool> done{false};
    bool ran = false;
    // xdotool runs on a second thread because run_process waits for it to end, and the Tk thread
    // has to keep handling the pointer events meanwhile.
    std::thread runner([&] {
      ran = run_process(command, std::chrono::seconds(10)).succeeded();
      done = true;
    });
    run_until([&] { return done.load(); });
    runner.join();
    // A fatal assertion leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(ran) << "xdotool is installed by scripts/install-deps";
    // Handles events that were still queued when xdotool ended, so the caller sees their effect.
    interp().call({"update"});
  }
  // The middle of a window on the screen.
  std::pair<std::string, std::string> centre_of(const std::string& path) {
    auto at = [&](const char* what) { return std::stoi(interp().call({"winfo", what, path})); };
    // Root coordinates plus half the size: a window at rootx 100 with width 40 gives x = 120. They
    // are returned as text because xdotool takes them as arguments.
    return {std::to_string(at("rootx") + at("width") / 2), std::to_string(at("rooty") + at("height") / 2)};
  }
  // The colour of the canvas item tagged `tag`.
  std::string fill_of(const std::string& canvas, const std::string& tag) {
    return interp().call({canvas, "itemcget", tag, "-fill"});
  }
  std::unique_ptr<tk::RootWidget> root_;
};

TEST_F(WidgetsTest, ButtonHoversClicksAndIgnoresClicksWhileDisabled) {
  int clicks = 0;
  // No fg_color means the shape is drawn in the parent's colour, here C_BG, so the hover colour is
  // the only visible change when the pointer enters.
  tk::Button button(*root_, {.text = "⚙",
                             .width = 40,
                             .height = 40,
                             .fg_color = std::nullopt,
                             .hover_color = std::string(C_BTN_GRAY),
                             .command = [&] { ++clicks; }});
  show(button);
  EXPECT_EQ(fill_of(button.path(), "shape"), C_BG);  // transparent
  event(button.path(), "<Enter>");
  EXPECT_EQ(fill_of(button.path(), "shape"), C_BTN_GRAY);
  event(button.path(), "<ButtonPress-1>");
  event(button.path(), "<ButtonRelease-1>");
  EXPECT_EQ(clicks, 1);
  event(button.path(), "<Leave>");
  EXPECT_EQ(fill_of(button.path(), "shape"), C_BG);
  // Released after leaving: no click.
  event(button.path(), "<ButtonRelease-1>");
  EXPECT_EQ(clicks, 1);

  // The pointer is outside at this point, so the <Enter> that follows is a fresh one and shows
  // that a disabled button does not take the hover colour.
  button.set_enabled(false);
  event(button.path(), "<Enter>");
  EXPECT_EQ(fill_of(button.path(), "shape"), C_BG);
  event(button.path(), "<ButtonRelease-1>");
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(fill_of(button.path(), "label"), C_TEXT_DIM);
  button.set_enabled(true);
  // Enabling again restores the command: the count goes from 1 to 2 here, and the drag after it
  // leaves it at 2.
  click(button.path());
  EXPECT_EQ(clicks, 2);
  press_and_drag_away(button.path());
  EXPECT_EQ(clicks, 2);
}

// The placeholder is real text inside the Tk field, so the raw field returns it while Entry::get()
// has to answer "". The test compares both views at each step.
TEST_F(WidgetsTest, EntryShowsPlaceholderOnlyWhileEmptyAndUnfocused) {
  tk::Entry entry(*root_, {.placeholder = "拖放資料夾到這裡"});
  show(entry);
  const std::string field = entry.entry_path();
  EXPECT_TRUE(entry.showing_placeholder());
  EXPECT_EQ(entry.get(), "");
  EXPECT_EQ(interp().call({field, "get"}), "拖放資料夾到這裡");
  EXPECT_EQ(interp().call({field, "cget", "-foreground"}), C_TEXT_DIM);

  // "-force" takes the focus even when the application does not have it; the update then delivers
  // the focus event that removes the placeholder.
  interp().call({"focus", "-force", field});
  interp().call({"update"});
  EXPECT_FALSE(entry.showing_placeholder());
  EXPECT_EQ(interp().call({field, "get"}), "");
  // Inserted through Tk, as typing would be. Braces, brackets and a space are special in Tcl, so a
  // value that went through a script or list unquoted would come back changed.
  interp().call({field, "insert", "end", "/Volumes/{NAS} [x]"});
  EXPECT_EQ(entry.get(), "/Volumes/{NAS} [x]");

  interp().call({"focus", "-force", "."});
  interp().call({"update"});
  EXPECT_EQ(entry.get(), "/Volumes/{NAS} [x]");  // typed text stays
  // The field has no focus now, so emptying it brings the placeholder back at once, without a
  // focus event.
  entry.set("");
  EXPECT_TRUE(entry.showing_placeholder());
  EXPECT_EQ(entry.get(), "");
  entry.set("我的 備份");
  EXPECT_EQ(entry.get(), "我的 備份");
  EXPECT_EQ(interp().call({field, "cget", "-foreground"}), C_TEXT);
}

// A Tk entry ignores insert and delete while its state is "disabled". Setting a value therefore
// needs the state lifted for the change and put back, which is why the state is checked after each
// set().
TEST_F(WidgetsTest, EntryTakesAValueWhileDisabled) {
  tk::Entry entry(*root_, {.placeholder = "拖放資料夾到這裡"});
  show(entry);
  const std::string field = entry.entry_path();
  entry.set_enabled(false);  // as during a run
  entry.set("/media/card");
  EXPECT_EQ(entry.get(), "/media/card");
  EXPECT_EQ(interp().call({field, "get"}), "/media/card");
  EXPECT_EQ(interp().call({field, "cget", "-state"}), "disabled");
  // The placeholder is written into the field too, so it meets the same obstacle as a real value.
  entry.set("");
  EXPECT_TRUE(entry.showing_placeholder());
  EXPECT_EQ(interp().call({field, "get"}), "拖放資料夾到這裡");
  EXPECT_EQ(interp().call({field, "cget", "-state"}), "disabled");
  entry.set_enabled(true);
  entry.set("/Volumes/NAS");
  EXPECT_EQ(entry.get(), "/Volumes/NAS");
}

TEST_F(WidgetsTest, AMiddleClickPasteIntoThePlaceholderGivesThePastedText) {
  tk::Entry entry(*root_, {.placeholder = "拖放資料夾到這裡"});
  show(entry);
  // Another field owns the selection, as text marked in another window.
  interp().call({"entry", ".source"});
  interp().call({"pack", ".source"});
  interp().call({".source", "insert", 0, "/Volumes/備份 {x}"});
  // Selecting text in a Tk entry also claims the X primary selection, which is what a middle click
  // pastes.
  interp().call({".source", "selection", "range", 0, "end"});
  // Focus goes to the root, so the entry under test keeps its placeholder until the click itself
  // removes it.
  interp().call({"focus", "-force", "."});
  interp().call({"update"});
  ASSERT_TRUE(entry.showing_placeholder());
  const std::string field = entry.entry_path();
  // Tk pastes on the release of button 2, and only if the pointer did not move since the press, so
  // both events carry the same position.
  interp().call({"event", "generate", field, "<ButtonPress-2>", "-x", 5, "-y", 5, "-when", "now"});
  interp().call({"event", "generate", field, "<ButtonRelease-2>", "-x", 5, "-y", 5, "-when", "now"});
  interp().call({"update"});
  EXPECT_EQ(entry.get(), "/Volumes/備份 {x}");
  EXPECT_EQ(interp().call({field, "cget", "-foreground"}), C_TEXT);
}

TEST_F(WidgetsTest, ANameThatIsNotUtf8IsShownReplacedAndKeptWhole) {
  tk::Entry entry(*root_, {.placeholder = "拖放資料夾到這裡"});
  show(entry);
  for (const std::string path : {"/media/caf\xE9", "/media/\xFF\xFE 中"}) {
    // Tk can show only valid text, but the path must keep its exact bytes to name the same file.
    // The field gets the replaced form while get() still returns the original.
    entry.set(path);
    EXPECT_EQ(entry.get(), path);
    EXPECT_EQ(interp().call({entry.entry_path(), "get"}), to_valid_utf8(path));
  }
  // Once the user changes the text, the value is what the field shows.
  interp().call({entry.entry_path(), "insert", "end", "x"});
  // The bytes FF and FE each became one U+FFFD (EF BF BD), and the edit makes that shown text the
  // value; the original bytes are no longer returned.
  EXPECT_EQ(entry.get(), "/media/\xEF\xBF\xBD\xEF\xBF\xBD 中x");
}

TEST_F(WidgetsTest, SwitchAndCheckBoxToggleOnClickUnlessDisabledOrDraggedAway) {
  std::vector<bool> changes;
  tk::Switch sw(*root_, {.text = "自動退出", .command = [&](bool on) { changes.push_back(on); }});
  tk::CheckBox box(*root_, {.text = "DNG", .on = true});
  show(sw);
  show(box);
  // The mark and the text are separate windows, each with its own bindings. Starting from off, a
  // click on the first gives true and one on the second gives false.
  click(sw.path() + ".mark");
  click(sw.path() + ".text");
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // Like the button: released after leaving is no click, on either part.
  press_and_drag_away(sw.path() + ".mark");
  press_and_drag_away(sw.path() + ".text");
  EXPECT_EQ(changes.size(), 2u);
  // Setting the state from code must not run the command, or a program loading its settings would
  // react as if the user had clicked.
  sw.set(true);  // no command
  EXPECT_EQ(changes.size(), 2u);
  EXPECT_TRUE(sw.get());
  sw.set_enabled(false);
  click(sw.path() + ".mark");
  EXPECT_TRUE(sw.get());

  EXPECT_TRUE(box.get());
  // The tick is a canvas item that exists only while the box is on; "find withtag" gives an empty
  // string when no item has the tag.
  EXPECT_NE(interp().call({box.path() + ".mark", "find", "withtag", "tick"}), "");
  press_and_drag_away(box.path() + ".mark");
  EXPECT_TRUE(box.get());
  click(box.path() + ".mark");
  EXPECT_FALSE(box.get());
  EXPECT_EQ(interp().call({box.path() + ".mark", "find", "withtag", "tick"}), "");
}

// The same with the X server's own pointer: pressing grabs the pointer for
// the pressed window, which then gets <Leave> and the release.
TEST_F(WidgetsTest, ARealPointerDraggedOffAButtonOrSwitchClicksNothing) {
  int clicks = 0;
  std::vector<bool> changes;
  tk::Button button(*root_, {.text = "開始", .command = [&] { ++clicks; }});
  tk::Switch sw(*root_, {.text = "自動退出", .command = [&](bool on) { changes.push_back(on); }});
  show(button);
  show(sw);
  // Only the position changes; the 400x400 size from SetUp stays.
  interp().call({"wm", "geometry", ".", "+0+0"});
  interp().call({"update"});
  // The window's lower right corner, away from both.
  const std::string away_x = std::to_string(std::stoi(interp().call({"winfo", "rootx", "."})) + 390);
  const std::string away_y = std::to_string(std::stoi(interp().call({"winfo", "rooty", "."})) + 390);
  for (const std::string& target : {button.path(), sw.path() + ".mark"}) {
    const auto [x, y] = centre_of(target);
    // First a plain click, which counts once per widget; then a press released in the far corner,
    // which must add nothing. Hence one click and one change at the end.
    real_pointer({"mousemove", x, y, "mousedown", "1", "mouseup", "1"});
    real_pointer({"mousemove", x, y, "mousedown", "1", "mousemove", away_x, away_y,
                  "mouseup", "1"});
  }
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(WidgetsTest, ProgressBarClampsAndFillsTheFraction) {
  tk::ProgressBar bar(*root_, {.width = 200});
  show(bar);
  // NaN has its own case because every ordered comparison with it is false, so a clamp made of
  // comparisons alone can let it through.
  for (auto [in, out] :
       std::vector<std::pair<double, double>>{{0.5, 0.5}, {-1, 0}, {7, 1}, {std::nan(""), 0}}) {
    bar.set(in);
    EXPECT_DOUBLE_EQ(bar.get(), out);
  }
  bar.set(0.25);
  // The box is left, top, right, bottom. A quarter of 200 pixels puts the right edge near 50; Tk's
  // bbox may be a few pixels larger than the item, hence the tolerance.
  auto box = interp().call_list({bar.path(), "bbox", "bar"});
  ASSERT_EQ(box.size(), 4u);
  EXPECT_NEAR(std::stod(box[2]), 50, 2);
}

TEST_F(WidgetsTest, RoundedFrameAndScrollableFrame) {
  tk::Frame card(*root_, {.fg_color = std::string(C_CARD), .corner_radius = 12, .width = 200, .height = 100});
  show(card);
  // Children see the card's colour as their background.
  tk::Label label(card, {.text = "{中文} [x] $y 😀"});
  label.pack({});
  interp().call({"update"});
  EXPECT_EQ(label.cget("-background"), C_CARD);
  EXPECT_EQ(label.text(), "{中文} [x] $y 😀");
  EXPECT_EQ(fill_of(card.path() + ".shape", "shape"), C_CARD);

  tk::ScrollableFrame list(*root_, {.width = 200, .height = 100});
  show(list);
  EXPECT_DOUBLE_EQ(list.view().first, 0.0);
  std::vector<std::unique_ptr<tk::Label>> rows;
  // Thirty rows are far taller than the 100-pixel view, so the lower fraction of the view drops
  // below 1 and there is something to scroll.
  for (int i = 0; i < 30; ++i) {
    rows.push_back(std::make_unique<tk::Label>(list.content(), tk::LabelOptions{.text = "row"}));
    rows.back()->pack({"-anchor", "w"});
  }
  interp().call({"update"});
  EXPECT_LT(list.view().second, 1.0);
  list.scroll(5);
  EXPECT_GT(list.view().first, 0.0);
  list.scroll_to_top();
  EXPECT_DOUBLE_EQ(list.view().first, 0.0);
}

}  // namespace
}  // namespace quorvel::testing
