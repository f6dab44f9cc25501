/*
 * Checks the two effects of a log call, a line on standard output and a record on a shared queue,
 * and that both carry the same level and text. The fixture restores the configuration and drains
 * the queue around each test, because both outlive a test. SafeQueue is also checked alone, on a
 * queue of its own.
 */
#include "utils/logger.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "test_support.h"

namespace quorvel {
namespace {

using quorvel::testing::drain_bus;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset_to_defaults(false);
    drain_bus();
  }
  void TearDown() override {
    config.reset_to_defaults(false);
    drain_bus();
  }
};

TEST_F(LoggerTest, LogQueuesTheRecordAndEchoesIt) {
  struct Case {
    const char* level;  // nullptr: the default level
    const char* expected_level;
  } cases[] = {{nullptr, "INFO"}, {"SUCCESS", "SUCCESS"}, {"WARNING", "WARNING"}, {"ODD", "ODD"}};
  for (const auto& c : cases) {
    CaptureStdout();
    if (c.level) {
      // The braces must come out unchanged: the message is plain text, not a format string.
      logger.log("abc {x} 中文 🔌", c.level);
    } else {
      logger.log("abc {x} 中文 🔌");
    }
    EXPECT_EQ(GetCapturedStdout(), std::string("[") + c.expected_level + "] abc {x} 中文 🔌\n");
    auto record = logger.log_queue.get_nowait();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message, "abc {x} 中文 🔌");
    EXPECT_EQ(record->level, c.expected_level);
  }
  CaptureStdout();
  // The record of this call stays on the queue, so the drain below is needed before the next one
  // can be taken and compared.
  logger.error("bad");
  EXPECT_EQ(GetCapturedStdout(), "[ERROR] bad\n");
  // A file name holding a line break stays on the record's one line.
  drain_bus();
  CaptureStdout();
  logger.error("無法複製: /card/x\ny\r.JPG");
  EXPECT_EQ(GetCapturedStdout(), "[ERROR] 無法複製: /card/x\\ny\\r.JPG\n");
  auto escaped = logger.log_queue.get_nowait();
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->message, "無法複製: /card/x\\ny\\r.JPG");
}

TEST_F(LoggerTest, DebugLayersInDevelopmentAndPackagedBuilds) {
  CaptureStdout();
  logger.varnick_debug("CORE", "abc");
  // A layer that is not known gives neither a line nor a record, so the queue is empty after the
  // one CORE record.
  logger.varnick_debug("UNKNOWN", "nothing");
  EXPECT_EQ(GetCapturedStdout(), "[DEBUG] [CORE] abc\n");
  auto record = logger.log_queue.get_nowait();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->message, "[CORE] abc");
  EXPECT_EQ(record->level, "DEBUG");
  EXPECT_FALSE(logger.log_queue.get_nowait());

  config.reset_to_defaults(true);
  CaptureStdout();
  logger.varnick_debug("CORE", "abc");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_TRUE(logger.log_queue.empty());
}

// Many producers, half of them reaching the bus through instance() and half
// through `logger`: one bus, nothing lost, each thread's records in order.
TEST_F(LoggerTest, ConcurrentProducersReachTheOneBusInOrderPerThread) {
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<std::thread> threads;
  CaptureStdout();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      LogManager& bus = t % 2 ? LogManager::instance() : logger;
      for (int i = 0; i < kPerThread; ++i) bus.log(std::to_string(t) + " " + std::to_string(i), "DEBUG");
    });
  }
  // All producers must have ended before the queue is read, since the loop below stops at the
  // first moment it finds it empty.
  for (auto& th : threads) th.join();
  GetCapturedStdout();
  std::vector<int64_t> next(kThreads, 0);
  int total = 0;
  while (auto r = logger.log_queue.get_nowait()) {
    // The message is the thread number, a space and a counter, as in "2 417". Reading one
    // character for the thread works only while kThreads is at most 10.
    const int t = r->message[0] - '0';
    EXPECT_EQ(std::stoll(r->message.substr(2)), next[t]);
    ++next[t];
    ++total;
  }
  EXPECT_EQ(total, kThreads * kPerThread);
}

// A consumer takes what came in one go, oldest first; what it leaves stays in
// order for the next take.
TEST(SafeQueueTest, TakeUpToGivesTheOldestInOrderAndLeavesTheRest) {
  SafeQueue<int> queue;
  EXPECT_TRUE(queue.take_up_to(3).empty());
  for (int i = 0; i < 5; ++i) queue.put(i);
  // Taking 2 of 0 to 4 leaves 2, 3 and 4, and the 5 put later goes behind them. Asking for more
  // than is there gives what there is, without waiting.
  EXPECT_EQ(queue.take_up_to(2), (std::deque<int>{0, 1}));
  EXPECT_EQ(queue.take_up_to(0), std::deque<int>{});
  queue.put(5);
  EXPECT_EQ(queue.take_up_to(10), (std::deque<int>{2, 3, 4, 5}));
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace quorvel
