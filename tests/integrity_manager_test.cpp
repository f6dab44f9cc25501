/*
 * Checks file digests against the md5sum and xxhsum programs and against fixed values, then the
 * comparison of two files built on them. Each test writes its files into a temporary folder, calls
 * the static functions and looks at the log as well, since a missing file, an unreadable one and a
 * stopped digest are told apart there. Configuration and the log are shared by the whole process,
 * so the fixture resets the one and empties the other before each test.
 */
#include "utils/integrity_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <stdexcept>

#include "config/config.h"
#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel {
namespace {

using quorvel::testing::drain_bus;
using quorvel::testing::take_log_records;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

// The digest as the system's own md5sum computes it.
std::string md5sum_of(const fs::path& path) {
  // md5sum prints the digest first and the file name after it; 128 bits make 32 hex digits.
  ProcessResult r = run_process({"md5sum", path.string()}, std::chrono::seconds(30));
  return r.output.substr(0, 32);
}

// xxh128 as xxhsum prints it, which is how rsync prints its whole-file sum.
std::string xxhsum_of(const fs::path& path) {
  ProcessResult r = run_process({"xxhsum", "-q", "-H2", "--", path.string()}, std::chrono::seconds(30));
  // A failed xxhsum is reported here with its own error text. The check is not fatal because
  // gtest's fatal assertions cannot be used in a function that returns a value.
  EXPECT_EQ(r.exit_status, 0) << r.error;
  return r.output.substr(0, 32);
}

class IntegrityManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last test changes CHECKSUM_ALGO in the global config, and others rely on the default
    // digest.
    config.reset_to_defaults(false);
    drain_bus();
  }
  void TearDown() override { drain_bus(); }
  TempDir dir;
};

// MD5 as md5sum gives it, and xxh128 as xxhsum gives it, from one read.
TEST_F(IntegrityManagerTest, DigestsMatchMd5sumAndXxhsumAtBlockBoundaries) {
  // The sizes lie on and just past the 8192-byte chunk, where a loop could drop or repeat data;
  // the last is 3 MiB plus five chunks, 3186688 bytes.
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {"empty", 0},         {"one byte", 1},          {"one chunk", 8192},
      {"chunks", 8192 * 3}, {"chunk plus one", 8193}, {"larger than a read", (3u << 20) + 8192 * 5},
  };
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 8192, so neighbouring chunks
    // differ and swapping or repeating one changes the digest.
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    fs::path p = dir / c.name;
    write_file(p, content);
    auto h = IntegrityManager::calculate_hash(p.string());
    ASSERT_TRUE(h.has_value()) << c.name;
    EXPECT_EQ(*h, md5sum_of(p)) << c.name;
    auto both = IntegrityManager::calculate_hashes(p.string(), {kXxh128, "md5"}, 8192);
    ASSERT_TRUE(both.has_value()) << c.name;
    // Digests come back in the order their names were given, here xxh128 before md5.
    EXPECT_EQ(*both, (std::vector<std::string>{xxhsum_of(p), *h})) << c.name;
  }
  EXPECT_EQ(*IntegrityManager::calculate_hash((dir / "empty").string()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(take_log_records().empty());
}

TEST_F(IntegrityManagerTest, VerifyIdenticalDifferentAndMissing) {
  std::string content(8192 * 2 + 100, 'q');
  write_file(dir / "a", content);
  write_file(dir / "b", content);
  // Offset 8192 is the first byte of the second chunk, so a digest that covered only the first
  // chunk would call the files equal.
  content[8192] = 'r';  // one byte differs
  write_file(dir / "c", content);
  std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  std::string missing = (dir / "missing").string();

  auto same = IntegrityManager::verify_files(a, b);
  EXPECT_TRUE(same.match);
  ASSERT_TRUE(same.source_hash && same.target_hash);
  EXPECT_EQ(*same.source_hash, *same.target_hash);
  EXPECT_EQ(same.source_hash->size(), 32u);
  EXPECT_EQ(same.source_hash->find_first_not_of("0123456789abcdef"), std::string::npos);

  auto differ = IntegrityManager::verify_files(a, c);
  EXPECT_FALSE(differ.match);
  EXPECT_NE(*differ.source_hash, *differ.target_hash);

  // One missing side does not stop the other from being hashed; the caller can tell which file was
  // absent by the empty digest.
  auto no_source = IntegrityManager::verify_files(missing, b);
  EXPECT_FALSE(no_source.match);
  EXPECT_FALSE(no_source.source_hash.has_value());
  EXPECT_EQ(no_source.target_hash, same.target_hash);

  auto no_target = IntegrityManager::verify_files(a, missing);
  EXPECT_FALSE(no_target.match);
  EXPECT_EQ(no_target.source_hash, same.source_hash);
  EXPECT_FALSE(no_target.target_hash.has_value());

  auto neither = IntegrityManager::verify_files(missing, missing);
  EXPECT_FALSE(neither.match);              // two absent digests are no match
  EXPECT_TRUE(take_log_records().empty());  // missing files are not reported here
}

TEST_F(IntegrityManagerTest, UnreadablePathsGiveOneErrorLine) {
  // A folder exists but cannot be read as a file, so it fails even for root, unlike the locked
  // file below.
  fs::create_directory(dir / "folder");
  std::vector<std::string> paths{(dir / "folder").string()};
  if (geteuid() != 0) {  // root reads everything
    write_file(dir / "locked", "x");
    fs::permissions(dir / "locked", fs::perms::none);
    paths.push_back((dir / "locked").string());
  }
  for (const auto& p : paths) {
    EXPECT_FALSE(IntegrityManager::calculate_hash(p).has_value()) << p;
    // Taking the records empties the log, so each path is checked for exactly one line of its own.
    auto records = take_log_records();
    ASSERT_EQ(records.size(), 1u) << p;
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].message.rfind("Hash 計算失敗 " + p + ": ", 0), 0u) << records[0].message;
  }
}

// A stop ends a digest between two reads, however long the file: here a pipe
// whose writer never closes it unless the digest fails to stop.
TEST_F(IntegrityManagerTest, StopEndsTheDigestBetweenReads) {
  const fs::path fifo = dir / "endless";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  std::thread writer([&] {
    // Opening a pipe for writing waits until the digest opens it for reading, so the writer needs
    // its own thread.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    std::string chunk(8192, 'x');
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), 8192);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    // Setting the flag cannot wake a read that is waiting for data; this chunk lets it return, and
    // the flag is seen before the next read.
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), 8192);  // wakes the pending read
    // Keeps the pipe open for up to about five seconds, so end of file cannot be what ended the
    // digest. If the stop fails, the close still ends it, well past the two-second limit checked
    // below.
    for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  auto digest = IntegrityManager::calculate_hash(fifo.string(), "md5", 8192, &stop);
  // Lets the writer leave its wait, so the join does not take the full five seconds.
  returned = true;
  const auto took = std::chrono::steady_clock::now() - start;
  writer.join();
  EXPECT_FALSE(digest.has_value());
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(take_log_records().empty());  // a stop is no failure to report
}

TEST_F(IntegrityManagerTest, AlgorithmIsChosenByName) {
  write_file(dir / "abc", "abc");
  std::string p = (dir / "abc").string();
  EXPECT_EQ(*IntegrityManager::calculate_hash(p, "sha256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An unknown name throws, while a file that cannot be read gives an empty result.
  EXPECT_THROW(IntegrityManager::calculate_hash(p, "no-such-digest"), std::invalid_argument);
  // verify_files is given no algorithm and takes it from the config at the time of the call, so
  // the result is now the SHA-1 of "abc".
  config.CHECKSUM_ALGO.set("sha1");
  EXPECT_EQ(*IntegrityManager::verify_files(p, p).source_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace quorvel
