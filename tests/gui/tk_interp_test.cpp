// The Tk layer: text passes through unchanged and is never evaluated,
// callbacks and timers, errors routed to the handler, posting from threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gui_test_support.h"
#include "tk/tkdnd.h"

namespace quorvel::testing {
namespace {

using tk::Args;
using tk::Obj;

// Texts that break any code that builds a script from strings.
const std::vector<std::string> kNastyTexts = {
    "{x} [set ::evaluated 1] $HOME",
    "unbalanced { brace",
    "closing } only",
    "back\\slash \\n \\x41 \\u4e2d",
    "  blanks around  ",
    "\"quoted\" ;semicolon",
    "%W %D percent",
    "中文 智慧備份工具 😀 🔌 emoji",
    "line\nbreak\ttab",
    "",
};

class TkInterpTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (interp_) interp().call({"set", "::evaluated", 0});
  }
  bool evaluated() { return interp().call({"set", "::evaluated"}) != "0"; }
  // Tk delivers generated events only to mapped windows.
  void make_mapped_frame() {
    interp().call({"frame", ".f", "-width", 10, "-height", 10});
    interp().call({"pack", ".f"});
    interp().call({"update"});
  }
};

// Desktops match a window to its menu entry and icon by its class.
TEST_F(TkInterpTest, WindowClassIsTheProgramsName) { EXPECT_EQ(interp().call({"winfo", "class", "."}), "Quorvel"); }

TEST_F(TkInterpTest, TextPassesThroughLabelsUnchangedAndIsNeverEvaluated) {
  for (const std::string& text : kNastyTexts) {
    interp().call({"label", ".l", "-text", text});
    EXPECT_EQ(interp().call({".l", "cget", "-text"}), text);
    interp().call({"destroy", ".l"});
  }
  EXPECT_FALSE(evaluated());
}

TEST_F(TkInterpTest, TextReachesCallbacksUnchangedThroughBindingsAndCalls) {
  std::vector<std::string> received;
  tk::Command command = interp().create_command("echo", [&](const Args& args) {
    received.push_back(args.at(0));
    return args.at(0);
  });
  make_mapped_frame();
  // A binding script with a %-field substituted by Tk, then evaluated.
  interp().call({"bind", ".f", "<<Probe>>", Obj::list({command.name(), "%d"})});
  for (const std::string& text : kNastyTexts) {
    received.clear();
    EXPECT_EQ(interp().call({command.name(), text}), text);
    interp().call({"event", "generate", ".f", "<<Probe>>", "-data", text, "-when", "now"});
    ASSERT_EQ(received.size(), 2u) << text;
    EXPECT_EQ(received[0], text);
    EXPECT_EQ(received[1], text);
  }
  EXPECT_FALSE(evaluated());
}

TEST_F(TkInterpTest, ExceptionsBecomeTclErrorsOrReachTheErrorHandler) {
  std::vector<std::string> reported;
  interp().set_error_handler([&](const std::string& m) { reported.push_back(m); });
  tk::Command failing = interp().create_command(
      "fail", [](const Args&) -> std::string { throw std::runtime_error("boom {x}"); });
  // Called from C++: the failure comes back as an exception with its text.
  try {
    interp().call({failing.name()});
    ADD_FAILURE() << "no exception";
  } catch (const tk::TclError& e) {
    EXPECT_STREQ(e.what(), "boom {x}");
  }
  // Called from a binding: reported, no dialog, the loop goes on.
  make_mapped_frame();
  interp().call({"bind", ".f", "<<Probe>>", Obj::list({failing.name()})});
  interp().call({"event", "generate", ".f", "<<Probe>>", "-when", "now"});
  // From a timer and from a posted call.
  interp().after(0, [] { throw std::runtime_error("timer failed"); });
  interp().post([] { throw std::runtime_error("post failed"); });
  ASSERT_TRUE(run_until([&] { return reported.size() >= 3; }));
  EXPECT_NE(std::find(reported.begin(), reported.end(), "boom {x}"), reported.end());
  EXPECT_NE(std::find(reported.begin(), reported.end(), "timer failed"), reported.end());
  EXPECT_NE(std::find(reported.begin(), reported.end(), "post failed"), reported.end());
}

TEST_F(TkInterpTest, TimersRunOnceInOrderAndCanBeCancelled) {
  std::vector<int> order;
  interp().after(30, [&] { order.push_back(3); });
  interp().after(0, [&] { order.push_back(1); });
  tk::TimerId cancelled = interp().after(10, [&] { order.push_back(99); });
  interp().after(0, [&] {
    order.push_back(2);
    interp().cancel_timer(cancelled);
  });
  ASSERT_TRUE(run_until([&] { return order.size() >= 3; }));
  run_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TkInterpTest, PostsFromFourThreadsAllArriveInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 10000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> wrong_thread{false};
  tk::UiPoster poster = interp().poster();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        poster.post([&, t, i] {
          if (!interp().on_ui_thread()) wrong_thread = true;
          seen[t].push_back(i);
        });
      }
    });
  }
  const bool all = run_until([&] {
    size_t total = 0;
    for (const auto& s : seen) total += s.size();
    return total == static_cast<size_t>(kThreads * kCalls);
  });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(all);
  EXPECT_FALSE(wrong_thread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(TkInterpTest, APostWakesAnEventLoopThatIsBlockedWaiting) {
  // Nothing else is pending: Tcl_DoOneEvent sleeps until the post arrives.
  interp().process_pending();
  bool ran = false;
  bool watchdog_fired = false;
  tk::TimerId watchdog = interp().after(5000, [&] { watchdog_fired = true; });
  std::thread poster([p = interp().poster(), &ran] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.post([&ran] { ran = true; });
  });
  while (!ran && !watchdog_fired) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  poster.join();
  interp().cancel_timer(watchdog);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(watchdog_fired);
}

TEST_F(TkInterpTest, AFloodOfPostsDoesNotStarveTimers) {
  // 200 calls of about 1 ms each; the timer must get its turn long before
  // the last of them, because one turn of the loop drains only ~8 ms.
  constexpr int kCalls = 200;
  int done = 0;
  int done_when_timer_ran = -1;
  for (int i = 0; i < kCalls; ++i) {
    interp().post([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      while (std::chrono::steady_clock::now() < until) {
      }
      ++done;
    });
  }
  interp().after(0, [&] { done_when_timer_ran = done; });
  ASSERT_TRUE(run_until([&] { return done == kCalls && done_when_timer_ran >= 0; }));
  EXPECT_LT(done_when_timer_ran, kCalls / 2);
}

// Threads keep posting while the interpreter goes away: a call that was
// queued or on its way is dropped (on the UI thread), none runs afterwards,
// and every later post is refused.
TEST_F(TkInterpTest, PostsRacingTheInterpretersEndAreDroppedNeverRun) {
  tk::UiPoster poster = interp().poster();
  std::atomic<bool> gone{false};
  std::atomic<int> ran{0};
  std::atomic<int> ran_after_end{0};
  std::atomic<int> accepted_after_refusal{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0;; ++i) {
        const bool accepted = poster.post([&] {
          ++ran;
          if (gone) ++ran_after_end;
        });
        if (!accepted) break;
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      for (int i = 0; i < 100; ++i)
        if (poster.post([&] { ++ran_after_end; })) ++accepted_after_refusal;
    });
  }
  ASSERT_TRUE(run_until([&] { return ran > 2000; }));
  interp_.reset();
  gone = true;
  for (auto& thread : threads) thread.join();
  // Give anything that slipped into Tcl's event queue its chance to run.
  for (int i = 0; i < 1000; ++i) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
  EXPECT_EQ(ran_after_end, 0);
  EXPECT_EQ(accepted_after_refusal, 0);
}

TEST(UrnUnquote, DecodesEscapesToTheBytesTheyStandFor) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp/%E4%B8%AD%E6%96%87%20x.txt", "file:///tmp/中文 x.txt"},
      {"file:///a%2fb%2Fc", "file:///a/b/c"},
      {"/media/caf%E9", "/media/caf\xE9"},  // Latin-1, not UTF-8
      {"/media/%FF%FE", "/media/\xFF\xFE"},
      {"%%41", "%A"},
      {"bad %zz and %4", "bad %zz and %4"},
      {"no NUL %00 in a path", "no NUL %00 in a path"},
      {"trailing %", "trailing %"},
      {"已是中文", "已是中文"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tk::urn_unquote(in), out) << in;
}

// tkdnd's X11 drop handler, with the X selection read stubbed to return the
// URI list a file manager sends; the paths reach the callback byte for byte.
TEST_F(TkInterpTest, DroppedFilesReachTheCallbackAsTheirRealPathsUnevaluated) {
  std::optional<tk::Command> unquote = tk::load_tkdnd(interp());
  ASSERT_TRUE(unquote.has_value()) << "tkdnd is installed by scripts/install-deps";
  make_mapped_frame();
  std::vector<std::string> dropped;
  auto target =
      tk::register_file_drop(interp(), ".f", [&](const std::vector<std::string>& files) { dropped = files; });
  ASSERT_TRUE(target.has_value());
  const std::pair<std::string, std::string> files[] = {
      {"file:///media/%E5%8D%A1%201/DCIM", "/media/卡 1/DCIM"},
      {"file:///tmp/%7Bx%7D%20%5Bset%20::evaluated%201%5D%20%24z", "/tmp/{x} [set ::evaluated 1] $z"},
      {"file:///tmp/caf%E9", "/tmp/caf\xE9"},
      {"file:///tmp/%FF%FE", "/tmp/\xFF\xFE"},
      {"file:///tmp/100%25%20%22q%22%20-x", "/tmp/100% \"q\" -x"},
  };
  std::string uri_list;
  std::vector<std::string> expected;
  for (const auto& [uri, path] : files) {
    uri_list += uri + "\r\n";
    expected.push_back(path);
  }
  tk::Command selection =
      interp().create_named_command("::tkdnd::xdnd::_selection_get", [&](const Args&) { return uri_list; });
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"_drag_source", "0x1"},
                                                        {"_drop_target", ".f"},
                                                        {"_common_drag_source_types", "text/uri-list"},
                                                        {"_common_drop_target_types", "DND_Files"},
                                                        {"_typelist", "text/uri-list"},
                                                        {"_types", "text/uri-list"},
                                                        {"_action", "copy"},
                                                        {"_actionlist", "copy"},
                                                        {"_pressedkeys", ""}})
    interp().call({"set", "::tkdnd::xdnd::" + name, value});
  EXPECT_EQ(interp().call({"::tkdnd::xdnd::_HandleXdndDrop", 0}), "copy");
  EXPECT_EQ(dropped, expected);
  EXPECT_FALSE(evaluated());
}

TEST(FontMapper, MissingFamiliesFallBackToPresentOnesOfTheSameKind) {
  tk::FontMapper fonts({"DejaVu Sans", "DejaVu Sans Mono", "Noto Sans CJK TC"});
  EXPECT_EQ(fonts.family_for("SF Pro Display"), "DejaVu Sans");
  EXPECT_EQ(fonts.family_for("SF Pro Text"), "DejaVu Sans");
  EXPECT_EQ(fonts.family_for("Menlo"), "DejaVu Sans Mono");
  EXPECT_EQ(fonts.family_for("dejavu sans"), "dejavu sans");
  EXPECT_EQ(tk::FontMapper({"Menlo"}).family_for("Menlo"), "Menlo");
  EXPECT_EQ(tk::FontMapper(std::vector<std::string>{}).family_for("Menlo"), "Menlo");
}

}  // namespace
}  // namespace quorvel::testing
