// The one runner's reading, stop, grace and account, beyond the plain runs
// of child_process_test.

#include "utils/process_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utils/output_lines.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

std::vector<std::string> read_lines(const std::string& bytes, size_t chunk) {
  OutputLines reader;
  std::vector<std::string> lines;
  for (size_t i = 0; i < bytes.size(); i += chunk)
    reader.feed(std::string_view(bytes).substr(i, chunk), lines);
  reader.finish(lines);
  return lines;
}

TEST(OutputLinesTest, CutsAtCrAndLfAndKeepsTheBytesAsPrinted) {
  using V = std::vector<std::string>;
  const struct {
    std::string bytes;
    V lines;
  } cases[] = {
      {"one\r\ntwo", V{"one", "two"}},
      {"  1,024  10%\r  2,048  20%\rname\n", V{"  1,024  10%", "  2,048  20%", "name"}},
      {"\n\r\n\r", V{}},
      {"a\xff\xfe"
       "b\n\xe4\xb8",
       V{"a\xff\xfe"
         "b",
         "\xe4\xb8"}},  // a name's bytes, even cut short at the end
      {"", V{}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{4096}}) EXPECT_EQ(read_lines(c.bytes, chunk), c.lines);
  }
}

TEST(ProcessRunTest, LinesArriveInOrderAndTheOutputEndComesAfterTheLast) {
  std::vector<std::string> seen;
  RunOptions run;
  run.on_line = [&](const std::string& line) { seen.push_back(line); };
  run.on_output_end = [&] { seen.push_back("<end>"); };
  const ProcessResult r = run_process({"printf", "first\r\nsecond\rlast \xff"}, run);
  EXPECT_TRUE(r.succeeded());
  EXPECT_TRUE(r.output_ended);
  EXPECT_EQ(r.output, "");  // given to the handler, not kept
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "last \xff", "<end>"}));
}

// A stop from another thread, here from the line handler once the child
// has started its long wait: the child is ended and reaped, the start and
// finish callbacks frame it, and what it said before is kept.
TEST(ProcessRunTest, AStopEndsTheChildAndTheCallbacksFrameIt) {
  std::atomic<bool> stop{false};
  std::vector<std::string> calls;
  pid_t started = -1;
  RunOptions run;
  run.stop = &stop;
  run.on_start = [&](ChildProcess& child) {
    started = child.pid();
    calls.push_back("start");
  };
  run.on_line = [&](const std::string& line) {
    calls.push_back(line);
    stop = true;
  };
  run.on_finish = [&] { calls.push_back("finish"); };
  const ProcessResult r = run_process({"sh", "-c", "echo waiting; exec sleep 30"}, run);
  EXPECT_EQ(r.outcome, Outcome::kStopped);
  EXPECT_TRUE(r.reaped);
  EXPECT_EQ(r.exit_status, -SIGKILL);
  EXPECT_EQ(r.pid, started);
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "waiting", "finish"}));
  EXPECT_EQ(::kill(r.pid, 0), -1);  // gone, not a zombie
}

TEST(ProcessRunTest, AFailingLineHandlerEndsTheChild) {
  RunOptions run;
  run.on_line = [](const std::string& line) { throw std::runtime_error("no room for " + line); };
  const ProcessResult r = run_process({"sh", "-c", "echo x; exec sleep 30"}, run);
  EXPECT_EQ(r.outcome, Outcome::kReadFailed);
  EXPECT_EQ(r.error, "no room for x");
  EXPECT_TRUE(r.reaped);
  EXPECT_EQ(r.exit_status, -SIGKILL);
}

// A child that closed its output but does not exit gets the exit grace,
// then is ended with the runner's `end`.
TEST(ProcessRunTest, AChildThatDoesNotExitAfterItsOutputIsEnded) {
  int ended = 0;
  RunOptions run;
  run.exit_grace = 200ms;
  run.end = [&](ChildProcess& child) {
    ++ended;
    child.send_signal(SIGTERM);
  };
  const ProcessResult r = run_process({"sh", "-c", "echo done; exec sleep 30 >&- 2>&-"}, run);
  EXPECT_EQ(r.outcome, Outcome::kTimedOut);
  EXPECT_TRUE(r.output_ended);
  EXPECT_EQ(r.output, "done\n");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(r.exit_status, -SIGTERM);
}

// A child that does not go when ended (as one held in the kernel by a dead
// card) does not hold the caller past the grace; it is reaped later.
TEST(ProcessRunTest, AChildThatDoesNotGoIsLeftToItsReaper) {
  std::atomic<bool> stop{false};
  bool finished = false;
  RunOptions run;
  run.stop = &stop;
  run.stop_grace = 100ms;
  run.on_start = [&](ChildProcess&) { stop = true; };
  run.end = [](ChildProcess&) {};  // the kill that does not take
  run.on_finish = [&] { finished = true; };
  const ProcessResult r = run_process({"sleep", "30"}, run);
  EXPECT_EQ(r.outcome, Outcome::kStopped);
  EXPECT_FALSE(r.reaped);
  EXPECT_FALSE(r.output_ended);
  EXPECT_TRUE(finished);
  ASSERT_GT(r.pid, 0);
  EXPECT_EQ(::kill(r.pid, SIGKILL), 0);  // still ours, unreaped: the reaper takes it now
}

// Whether `pid` still runs (a zombie waiting for init does not).
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && text.compare(name_end + 2, 1, "Z") != 0;
}

// Whether a killed `pid` finishes dying: one whose parent went first is
// handed to init and may still run for a moment with the kill pending.
bool goes(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (runs(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

pid_t pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// A tool ended at its time limit or on a stop takes what it started with it,
// and one of those that floods the output does not keep the caller reading:
// the call returns with the child reaped, whether or not a handler takes the
// lines.
TEST(ProcessRunTest, AnEndedChildTakesWhatItStartedWithIt) {
  testing::TempDir dir;
  const std::string helper = (dir.path() / "helper.pid").string();
  const std::string script = "sleep 37 & echo $! > '" + helper + "'; yes flood & exec sleep 30";
  for (const bool by_stop : {false, true}) {
    for (const bool line_handler : {false, true}) {
      std::filesystem::remove(helper);
      std::atomic<bool> stop{false};
      RunOptions run;
      run.stop = &stop;
      if (!by_stop) run.limit = 2s;
      if (by_stop || line_handler) {
        run.on_line = [&](const std::string&) {
          if (by_stop) stop = true;
        };
      }
      const ProcessResult r = run_process({"sh", "-c", script}, run);
      SCOPED_TRACE(std::string(by_stop ? "stop" : "limit") + (line_handler ? ", lines" : ""));
      EXPECT_EQ(r.outcome, by_stop ? Outcome::kStopped : Outcome::kTimedOut);
      EXPECT_TRUE(r.reaped);
      EXPECT_EQ(r.exit_status, -SIGKILL);
      const pid_t sleeper = pid_in(helper);
      ASSERT_GT(sleeper, 0);
      EXPECT_TRUE(goes(sleeper));
    }
  }
}

// A tool that ends by itself while a helper it started keeps its output
// open is done: its last words are read, and the helper is not waited for.
TEST(ProcessRunTest, AHelperHoldingTheOutputOpenIsNotWaitedFor) {
  std::vector<std::string> lines;
  RunOptions run;
  run.on_line = [&](const std::string& line) { lines.push_back(line); };
  const ProcessResult r = run_process({"sh", "-c", "sleep 30 & echo $!; printf 'last words'"}, run);
  EXPECT_TRUE(r.succeeded());
  EXPECT_FALSE(r.output_ended);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "last words");
  const pid_t helper = std::stoi(lines[0]);
  EXPECT_TRUE(runs(helper));
  ::kill(helper, SIGKILL);
}

TEST(ProcessRunTest, AStopAskedBeforeTheStartStartsNothing) {
  testing::TempDir dir;
  const std::filesystem::path mark = dir.path() / "started";
  std::atomic<bool> stop{true};
  RunOptions run;
  run.stop = &stop;
  const ProcessResult r = run_process({"touch", mark.string()}, run);
  EXPECT_EQ(r.outcome, Outcome::kStopped);
  EXPECT_EQ(r.pid, -1);
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(ProcessRunTest, ACommandThatCannotStartSaysWhy) {
  const ProcessResult r = run_process({"quorvel-no-such-tool-x"}, 5s);
  EXPECT_EQ(r.outcome, Outcome::kStartFailed);
  EXPECT_EQ(r.start_errno, ENOENT);
  EXPECT_FALSE(r.succeeded());
}

}  // namespace
}  // namespace quorvel
