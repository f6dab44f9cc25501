// The themed widget kit, driven as a user would (events), not by its methods.

#include <gtest/gtest.h>

#include <cmath>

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

namespace quorvel::testing {
namespace {

class WidgetsTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (!interp_) return;
    root_ = std::make_unique<tk::RootWidget>(interp(), C_BG);
    interp().call({"wm", "geometry", ".", "400x400"});
  }
  void TearDown() override {
    root_.reset();
    TkTest::TearDown();
  }
  void show(tk::Widget& w) {
    w.pack({"-padx", 10, "-pady", 10});
    interp().call({"update"});
  }
  void event(const std::string& path, const std::string& sequence) {
    interp().call({"event", "generate", path, sequence, "-when", "now"});
  }
  // The colour of the canvas item tagged `tag`.
  std::string fill_of(const std::string& canvas, const std::string& tag) {
    return interp().call({canvas, "itemcget", tag, "-fill"});
  }
  std::unique_ptr<tk::RootWidget> root_;
};

TEST_F(WidgetsTest, ButtonHoversClicksAndIgnoresClicksWhileDisabled) {
  int clicks = 0;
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

  button.set_enabled(false);
  event(button.path(), "<Enter>");
  EXPECT_EQ(fill_of(button.path(), "shape"), C_BG);
  event(button.path(), "<ButtonRelease-1>");
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(fill_of(button.path(), "label"), C_TEXT_DIM);
  button.set_enabled(true);
  event(button.path(), "<ButtonRelease-1>");
  EXPECT_EQ(clicks, 2);
}

TEST_F(WidgetsTest, EntryShowsPlaceholderOnlyWhileEmptyAndUnfocused) {
  tk::Entry entry(*root_, {.placeholder = "拖放資料夾到這裡"});
  show(entry);
  const std::string field = entry.entry_path();
  EXPECT_TRUE(entry.showing_placeholder());
  EXPECT_EQ(entry.get(), "");
  EXPECT_EQ(interp().call({field, "get"}), "拖放資料夾到這裡");
  EXPECT_EQ(interp().call({field, "cget", "-foreground"}), C_TEXT_DIM);

  interp().call({"focus", "-force", field});
  interp().call({"update"});
  EXPECT_FALSE(entry.showing_placeholder());
  EXPECT_EQ(interp().call({field, "get"}), "");
  interp().call({field, "insert", "end", "/Volumes/{NAS} [x]"});
  EXPECT_EQ(entry.get(), "/Volumes/{NAS} [x]");

  interp().call({"focus", "-force", "."});
  interp().call({"update"});
  EXPECT_EQ(entry.get(), "/Volumes/{NAS} [x]");  // typed text stays
  entry.set("");
  EXPECT_TRUE(entry.showing_placeholder());
  EXPECT_EQ(entry.get(), "");
  entry.set("我的 備份");
  EXPECT_EQ(entry.get(), "我的 備份");
  EXPECT_EQ(interp().call({field, "cget", "-foreground"}), C_TEXT);
}

TEST_F(WidgetsTest, SwitchAndCheckBoxToggleOnClickUnlessDisabled) {
  std::vector<bool> changes;
  tk::Switch sw(*root_, {.text = "自動退出", .command = [&](bool on) { changes.push_back(on); }});
  tk::CheckBox box(*root_, {.text = "DNG", .on = true});
  show(sw);
  show(box);
  event(sw.path() + ".mark", "<ButtonRelease-1>");
  event(sw.path() + ".text", "<ButtonRelease-1>");
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  sw.set(true);  // no command
  EXPECT_EQ(changes.size(), 2u);
  EXPECT_TRUE(sw.get());
  sw.set_enabled(false);
  event(sw.path() + ".mark", "<ButtonRelease-1>");
  EXPECT_TRUE(sw.get());

  EXPECT_TRUE(box.get());
  EXPECT_NE(interp().call({box.path() + ".mark", "find", "withtag", "tick"}), "");
  event(box.path() + ".mark", "<ButtonRelease-1>");
  EXPECT_FALSE(box.get());
  EXPECT_EQ(interp().call({box.path() + ".mark", "find", "withtag", "tick"}), "");
}

TEST_F(WidgetsTest, ProgressBarClampsAndFillsTheFraction) {
  tk::ProgressBar bar(*root_, {.width = 200});
  show(bar);
  for (auto [in, out] :
       std::vector<std::pair<double, double>>{{0.5, 0.5}, {-1, 0}, {7, 1}, {std::nan(""), 0}}) {
    bar.set(in);
    EXPECT_DOUBLE_EQ(bar.get(), out);
  }
  bar.set(0.25);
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
