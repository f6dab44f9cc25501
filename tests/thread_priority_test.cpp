// Background work below the window: lowered threads and lowered child
// processes, while the thread that asked keeps its own priority.

#include "utils/thread_priority.h"

#include <gtest/gtest.h>

#if defined(__linux__)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "utils/process_run.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

int nice_of_this_thread() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(ThreadPriorityTest, OnlyTheLoweredThreadAndTheChildrenAskedForRunLower) {
  const int ours = nice_of_this_thread();
  const int lowered = std::min(ours + kBackgroundNiceSteps, 19);
  ASSERT_LT(ours, lowered) << "this test needs to run below the lowest priority";

  int in_thread = 0, in_inner_thread = 0;
  std::thread worker([&] {
    lower_this_thread_priority();
    in_thread = nice_of_this_thread();
    // A pool thread of a lowered thread, lowered again: one level only.
    std::thread inner([&] {
      lower_this_thread_priority();
      in_inner_thread = nice_of_this_thread();
    });
    inner.join();
  });
  worker.join();
  EXPECT_EQ(in_thread, lowered);
  EXPECT_EQ(in_inner_thread, lowered);

  SpawnOptions background;
  background.lower_priority = true;
  const struct {
    std::vector<std::string> argv;
    SpawnOptions options;
    int expected;
  } cases[] = {
      {{"nice"}, SpawnOptions{}, ours},
      {{"nice"}, background, lowered},
      {{"sh", "-c", "nice; exit 0"}, background, lowered},  // what the child starts, too
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(c.argv, 10s, c.options);
    ASSERT_EQ(r.outcome, ProcessResult::Outcome::kExited) << r.error;
    EXPECT_EQ(r.output, std::to_string(c.expected) + "\n") << c.argv.back();
  }
  EXPECT_EQ(nice_of_this_thread(), ours);
}

}  // namespace
}  // namespace quorvel

#endif
