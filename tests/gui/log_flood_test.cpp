// The log panel under a flood: a bounded number of lines, very long lines
// cut with a mark (the console keeps them whole), and a drain of many lines
// from many threads spread over ticks without losing or reordering any.

#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace quorvel::testing {
namespace {

class LogFloodTest : public AppFixture {};

TEST_F(LogFloodTest, LongLinesAreShownCutAndWholeOnTheConsole) {
  start_app();
  std::string huge(1 << 20, 'x');
  // A character that straddles the cut stays whole.
  huge.replace(LogPanel::kMaxShownBytes - 1, 3, "中");
  ::testing::internal::CaptureStdout();
  logger.warning(huge);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "[WARNING] " + huge + "\n");
  ASSERT_TRUE(run_until([&] { return logger.log_queue.empty() && log_lines().size() == 2; }));
  const std::string shown = log_lines().back();
  EXPECT_EQ(shown,
            "[WARNING] " + huge.substr(0, LogPanel::kMaxShownBytes - 1) + " …（已截斷，共 1048576 位元組）");
  EXPECT_EQ(app_->log_panel().log_textbox().tags_at_line(2), std::vector<std::string>{"WARNING"});
  // Exactly at the limit: whole.
  const std::string at_limit(LogPanel::kMaxShownBytes, 'y');
  EXPECT_EQ(LogPanel::shown_message(at_limit), at_limit);
}

TEST_F(LogFloodTest, ThePanelKeepsTheNewestLines) {
  start_app();
  std::vector<LogRecord> batch;
  for (int i = 0; i < LogPanel::kMaxLines + 250; ++i)
    batch.push_back({"line " + std::to_string(i), i % 2 ? "ERROR" : "INFO"});
  app_->log_panel().log_batch(batch);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(LogPanel::kMaxLines));
  EXPECT_EQ(lines.front(), "[INFO] line 250");  // the banner and the oldest lines are gone
  EXPECT_EQ(lines.back(), "[ERROR] line " + std::to_string(LogPanel::kMaxLines + 249));
  // Colours stay with their lines after the trim.
  EXPECT_EQ(app_->log_panel().log_textbox().tags_at_line(1), std::vector<std::string>{"INFO"});
  EXPECT_EQ(app_->log_panel().log_textbox().tags_at_line(2), std::vector<std::string>{"ERROR"});
}

// A user who scrolled up to read an error keeps it in view; at the end the
// log follows new lines again.
TEST_F(LogFloodTest, TheLogFollowsNewLinesOnlyWhileShownToItsEnd) {
  start_app();
  std::vector<LogRecord> batch;
  for (int i = 0; i < 300; ++i) batch.push_back({"line " + std::to_string(i), "INFO"});
  app_->log_panel().log_batch(batch);
  const std::string text = app_->log_panel().log_textbox().text_path();
  auto last_shown = [&] {
    interp().call({"update", "idletasks"});
    return std::stod(interp().call_list({text, "yview"}).at(1));
  };
  EXPECT_GE(last_shown(), 0.999);
  interp().call({text, "yview", "moveto", 0.2});
  interp().call({"update", "idletasks"});
  const std::string top_line = interp().call({text, "index", "@0,0"});
  app_->log_panel().log_batch({{"new", "ERROR"}});
  interp().call({"update", "idletasks"});
  EXPECT_EQ(interp().call({text, "index", "@0,0"}), top_line);
  EXPECT_LT(last_shown(), 0.999);
  interp().call({text, "yview", "moveto", 1.0});
  interp().call({"update", "idletasks"});
  app_->log_panel().log_batch({{"newer", "INFO"}});
  EXPECT_GE(last_shown(), 0.999);
}

// The wheel in a full log: one notch up is a few lines of 5000, and the next
// lines come before the loop has redrawn the view. The view holds; a notch
// back down reaches the end, and the log follows again.
TEST_F(LogFloodTest, AWheelNotchUpInAFullLogHoldsTheViewAndOneDownFollowsAgain) {
  start_app();
  std::vector<LogRecord> batch;
  for (int i = 0; i < LogPanel::kMaxLines; ++i) batch.push_back({"line " + std::to_string(i), "INFO"});
  LogPanel& panel = app_->log_panel();
  panel.log_batch(batch);
  const std::string text = panel.log_textbox().text_path();
  interp().call({"update"});
  // By its text: the trim renumbers the lines.
  auto top_line = [&] { return interp().call({text, "get", "@0,0 linestart", "@0,0 lineend"}); };
  auto shows_end = [&] {
    interp().call({"update", "idletasks"});
    return interp().call_list({text, "yview"}).at(1) == "1.0";
  };
  ASSERT_TRUE(shows_end());

  interp().call({"event", "generate", text, "<Button-4>", "-x", 20, "-y", 20});
  const std::string reading = top_line();
  panel.log_batch({{"new while reading", "ERROR"}});
  interp().call({"update", "idletasks"});
  EXPECT_EQ(top_line(), reading);
  EXPECT_FALSE(shows_end());
  panel.log_batch({{"newer while reading", "INFO"}});  // now from Tk's own report
  EXPECT_EQ(top_line(), reading);

  interp().call({"event", "generate", text, "<Button-5>", "-x", 20, "-y", 20});
  interp().call({"event", "generate", text, "<Button-5>", "-x", 20, "-y", 20});
  panel.log_batch({{"back at the end", "INFO"}});
  EXPECT_TRUE(shows_end());
  EXPECT_EQ(log_lines().back(), "[INFO] back at the end");
  panel.log_batch({{"and after", "INFO"}});
  EXPECT_TRUE(shows_end());
}

// A cleared log starts at its end, wherever the user had scrolled before.
TEST_F(LogFloodTest, TheLogFollowsFromTheStartAfterAClear) {
  start_app();
  std::vector<LogRecord> batch;
  for (int i = 0; i < 300; ++i) batch.push_back({"line " + std::to_string(i), "INFO"});
  LogPanel& panel = app_->log_panel();
  panel.log_batch(batch);
  const std::string text = panel.log_textbox().text_path();
  interp().call({"update"});
  interp().call({"event", "generate", text, "<Button-4>", "-x", 20, "-y", 20});
  interp().call({"update", "idletasks"});
  panel.clear();
  panel.log_batch(batch);
  interp().call({"update", "idletasks"});
  EXPECT_EQ(interp().call_list({text, "yview"}).at(1), "1.0");
}

TEST_F(LogFloodTest, AFloodFromFourThreadsIsDrainedOverManyTicksInOrder) {
  start_app();
  constexpr int kThreads = 4, kPerThread = 25000;
  std::vector<std::thread> producers;
  ::testing::internal::CaptureStdout();  // 100,000 echo lines
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) logger.info("t" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& p : producers) p.join();
  ::testing::internal::GetCapturedStdout();

  // One tick takes a part and leaves the rest.
  const size_t before = logger.log_queue.size();
  app_->_poll_queues();
  const size_t after = logger.log_queue.size();
  EXPECT_LT(after, before);
  EXPECT_GT(after, 0u);

  // Timers keep running while the backlog drains: the loop turns between ticks.
  int heartbeats = 0;
  std::function<void()> beat = [&] {
    ++heartbeats;
    if (!logger.log_queue.empty()) interp().after(5, beat);
  };
  interp().after(5, beat);
  ASSERT_TRUE(run_until([&] { return logger.log_queue.empty(); }, std::chrono::seconds(60)));
  EXPECT_GT(heartbeats, 3);
  EXPECT_GT(app_->poll_stats().ticks, 3);

  // The newest lines are kept, each thread's in its own order.
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(LogPanel::kMaxLines));
  std::vector<int> last(kThreads, -1);
  for (const std::string& line : lines) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[INFO] t%d %d", &t, &i), 2) << line;
    EXPECT_GT(i, last[t]) << line;
    last[t] = i;
  }
}

}  // namespace
}  // namespace quorvel::testing
