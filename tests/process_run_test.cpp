// The one runner's reading, stop, grace and account, beyond the plain runs
// of child_process_test.

#include "utils/process_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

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
  std::atomic<bool> stop{true};
  bool finished = false;
  RunOptions run;
  run.stop = &stop;
  run.stop_grace = 100ms;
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

TEST(ProcessRunTest, ACommandThatCannotStartSaysWhy) {
  const ProcessResult r = run_process({"quorvel-no-such-tool-x"}, 5s);
  EXPECT_EQ(r.outcome, Outcome::kStartFailed);
  EXPECT_EQ(r.start_errno, ENOENT);
  EXPECT_FALSE(r.succeeded());
}

}  // namespace
}  // namespace quorvel
