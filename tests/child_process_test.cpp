#include "utils/process_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <csignal>
#include <thread>

#include "test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(ChildProcessTest, ExitStatusAndSignal) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, -SIGTERM},
      {{"sh", "-c", "kill -KILL $$"}, -SIGKILL},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(c.argv, 5s);
    EXPECT_EQ(r.outcome, Outcome::kExited) << c.argv.back();
    EXPECT_EQ(r.exit_status, c.status) << c.argv.back();
  }
}

TEST(ChildProcessTest, MergedStreamsKeepTheirOrderAndUnmergedErrorIsDropped) {
  std::vector<std::string> argv{"sh", "-c", "echo a; echo b >&2; echo c"};
  EXPECT_EQ(run_process(argv, 5s).output, "a\nb\nc\n");
  SpawnOptions no_merge;
  no_merge.merge_stderr = false;
  EXPECT_EQ(run_process(argv, 5s, no_merge).output, "a\nc\n");
}

TEST(ChildProcessTest, ArgumentsAreNotInterpretedByAShell) {
  ProcessResult r = run_process({"printf", "%s|", "a b", "$HOME", "*", "-n", "'q'"}, 5s);
  EXPECT_EQ(r.output, "a b|$HOME|*|-n|'q'|");
}

TEST(ChildProcessTest, LargeOutputIsGatheredWhileTheChildRuns) {
  // Far more than a pipe holds: a runner that waited before reading would hang.
  const size_t size = 5 * 1024 * 1024;
  auto t0 = std::chrono::steady_clock::now();
  ProcessResult r = run_process({"head", "-c", std::to_string(size), "/dev/urandom"}, 20s);
  EXPECT_EQ(r.outcome, Outcome::kExited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output.size(), size);
  EXPECT_LT(seconds_since(t0), 15);
}

TEST(ChildProcessTest, TimeLimitKillsAndReaps) {
  auto t0 = std::chrono::steady_clock::now();
  ProcessResult r = run_process({"sh", "-c", "echo partial; exec sleep 30"}, 300ms);
  EXPECT_EQ(r.outcome, Outcome::kTimedOut);
  EXPECT_LT(seconds_since(t0), 5);

  // Without captured output the limit holds just the same, and the child is
  // gone (reaped, not a zombie) when the call returns.
  SpawnOptions quiet;
  quiet.capture_output = false;
  std::string error;
  auto child = ChildProcess::start({"sleep", "30"}, quiet, &error);
  ASSERT_TRUE(child) << error;
  pid_t pid = child->pid();
  EXPECT_FALSE(child->poll().has_value());
  child->send_signal(SIGKILL);
  EXPECT_EQ(child->wait(), -SIGKILL);
  EXPECT_EQ(child->wait(), -SIGKILL);  // the same answer again
  EXPECT_EQ(::kill(pid, 0), -1);       // no such process any more
  EXPECT_EQ(errno, ESRCH);

  ProcessResult q = run_process({"sleep", "30"}, 200ms, quiet);
  EXPECT_EQ(q.outcome, Outcome::kTimedOut);
}

TEST(ChildProcessTest, AGrandchildHoldingThePipeDoesNotHoldTheCaller) {
  auto t0 = std::chrono::steady_clock::now();
  ProcessResult r = run_process({"sh", "-c", "sleep 4 & echo done"}, 10s);
  EXPECT_EQ(r.outcome, Outcome::kExited);
  EXPECT_EQ(r.output, "done\n");
  EXPECT_LT(seconds_since(t0), 3);

  // The same with a limit of weeks: its milliseconds do not fit an int.
  t0 = std::chrono::steady_clock::now();
  r = run_process({"sh", "-c", "sleep 4 & echo done"}, std::chrono::hours(24 * 30));
  EXPECT_EQ(r.outcome, Outcome::kExited);
  EXPECT_LT(seconds_since(t0), 3);
  // And with no real limit at all.
  r = run_process({"true"}, std::chrono::milliseconds::max());
  EXPECT_EQ(r.outcome, Outcome::kExited);
  EXPECT_EQ(r.exit_status, 0);
}

TEST(ChildProcessTest, MissingProgramFailsToStartNamingIt) {
  ProcessResult r = run_process({"quorvel-no-such-tool-x"}, 5s);
  EXPECT_EQ(r.outcome, Outcome::kStartFailed);
  EXPECT_NE(r.error.find("quorvel-no-such-tool-x"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;

  EXPECT_EQ(run_process({}, 5s).outcome, Outcome::kStartFailed);
}

TEST(ChildProcessTest, OurDescriptorsDoNotLeakAndStdinIsEmpty) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  std::string probe = "[ -e /dev/fd/" + std::to_string(leaky) + " ] && echo leaked || echo clean";
  EXPECT_EQ(run_process({"sh", "-c", probe}, 5s).output, "clean\n");
  ::close(leaky);
  // cat would wait forever on an inherited terminal; /dev/null ends it at once.
  ProcessResult r = run_process({"cat"}, 5s);
  EXPECT_EQ(r.outcome, Outcome::kExited);
  EXPECT_EQ(r.output, "");
}

TEST(ChildProcessTest, StreamingReadsAreAtMost4096Bytes) {
  std::string error;
  auto child = ChildProcess::start({"head", "-c", "100000", "/dev/zero"}, {}, &error);
  ASSERT_TRUE(child) << error;
  char buffer[65536];
  size_t total = 0;
  ssize_t n;
  while ((n = child->read_some(buffer, sizeof buffer)) > 0) {
    EXPECT_LE(n, 4096);
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, 100000u);
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcessTest, AnotherThreadCanKillAWaitingChild) {
  std::string error;
  auto child = ChildProcess::start({"sleep", "30"}, {}, &error);
  ASSERT_TRUE(child) << error;
  auto t0 = std::chrono::steady_clock::now();
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    child->send_signal(SIGKILL);
  });
  EXPECT_EQ(child->wait(), -SIGKILL);
  killer.join();
  child->send_signal(SIGKILL);  // after the reap: harmless
  EXPECT_LT(seconds_since(t0), 5);
}

TEST(ChildProcessTest, DestroyingARunningChildKillsIt) {
  std::string error;
  auto child = ChildProcess::start({"sleep", "30"}, {}, &error);
  ASSERT_TRUE(child) << error;
  pid_t pid = child->pid();
  child.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The locale variables a child sees, as `env` prints them, sorted.
std::vector<std::string> locale_variables_of_child(const SpawnOptions& options) {
  const ProcessResult r = run_process({"env"}, 10s, options);
  std::vector<std::string> found;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("LC_", 0) == 0 || line.rfind("LANG=", 0) == 0) found.push_back(line);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Outputs we read in one form whatever language the user's desktop speaks;
// how names are printed stays the user's.
TEST(ChildProcessTest, LocaleOfTheChild) {
  SpawnOptions c_locale, c_numbers;
  c_locale.locale = SpawnOptions::Locale::kC;
  c_numbers.locale = SpawnOptions::Locale::kCNumbers;
  using V = std::vector<std::string>;
  const struct {
    std::optional<std::string> lc_all;
    SpawnOptions options;
    V expected;
  } cases[] = {
      {std::nullopt, SpawnOptions{}, V{"LANG=de_DE.UTF-8", "LC_CTYPE=fr_FR.UTF-8", "LC_NUMERIC=de_DE.UTF-8"}},
      {std::nullopt, c_numbers, V{"LANG=de_DE.UTF-8", "LC_CTYPE=fr_FR.UTF-8", "LC_NUMERIC=C"}},
      // LC_ALL stood above the others: it becomes the base, numbers aside.
      {"it_IT.UTF-8", c_numbers, V{"LANG=it_IT.UTF-8", "LC_NUMERIC=C"}},
      {"it_IT.UTF-8", c_locale,
       V{"LANG=de_DE.UTF-8", "LC_ALL=C", "LC_CTYPE=fr_FR.UTF-8", "LC_NUMERIC=de_DE.UTF-8"}},
  };
  testing::ScopedEnv lang("LANG", "de_DE.UTF-8"), ctype("LC_CTYPE", "fr_FR.UTF-8"),
      numeric("LC_NUMERIC", "de_DE.UTF-8");
  for (const auto& c : cases) {
    testing::ScopedEnv all("LC_ALL", c.lc_all);
    const V seen = locale_variables_of_child(c.options);
    EXPECT_EQ(seen, c.expected) << c.lc_all.value_or("no LC_ALL");
  }
}

#if defined(__linux__)
// A program that starts a child and is then killed (SIGKILL, no clean-up of
// its own): the child ends with it, unless it was asked to outlive it.
TEST(ChildProcessTest, AChildEndsWithTheKilledProgramThatStartedIt) {
  // Orphans come to us, so that we can wait for the child of the killed program.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool ends_with_us : {true, false}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      SpawnOptions options;
      options.capture_output = false;
      options.ends_with_us = ends_with_us;
      std::string error;
      auto child = ChildProcess::start({"sleep", "30"}, options, &error);
      const pid_t pid = child ? child->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    ::kill(program, SIGKILL);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    if (ends_with_us) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);  // without the signal: after its 30 s
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child outlived the program";
    } else {
      EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the child asked to outlive it ended with it";
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
#endif

}  // namespace
}  // namespace quorvel
