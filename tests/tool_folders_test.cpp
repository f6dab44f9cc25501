// Where outside tools are looked up, and which rsync a backup accepts.

#include "platform/tool_folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "core/rsync_check.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(ToolFoldersTest, PreferredFoldersComeFirstOnce) {
  const std::vector<std::string> brew = {"/opt/homebrew/bin", "/usr/local/bin"};
  struct Case {
    std::string path, expected;
  } cases[] = {
      // launchd's PATH of an app started from the Finder
      {"/usr/bin:/bin:/usr/sbin:/sbin", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      // a shell's PATH with Homebrew behind Apple's folders: moved to the front
      {"/usr/bin:/usr/local/bin:/bin:/opt/homebrew/bin", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
      {"", "/opt/homebrew/bin:/usr/local/bin"},
      {"/x::/y", "/opt/homebrew/bin:/usr/local/bin:/x::/y"},  // an empty entry is the user's choice
  };
  for (const Case& c : cases) EXPECT_EQ(path_with_folders_first(c.path, brew), c.expected) << c.path;
  EXPECT_EQ(path_with_folders_first("/usr/bin:/bin", {}), "/usr/bin:/bin");
}

TEST(RsyncCheckTest, OnlyRsyncItselfIsAccepted) {
  EXPECT_EQ(rsync_banner_refusal("rsync  version 3.2.7  protocol version 31\nCopyright (C) 1996-2022\n"),
            std::nullopt);
  EXPECT_EQ(rsync_banner_refusal("rsync  version 2.6.9  protocol version 29\n"), std::nullopt);
  EXPECT_EQ(rsync_banner_refusal("using Homebrew's rsync\nrsync  version 3.3.0  protocol version 31\n"),
            std::nullopt);  // a wrapper's note first
  const auto other = rsync_banner_refusal("openrsync: protocol version 29\nrsync version 2.6.9 compatible\n");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->find("openrsync: protocol version 29"), std::string::npos);
  EXPECT_EQ(other->find("compatible"), std::string::npos);  // the first line only
}

// The rsync found on PATH, run: each way it can fail has its own words; what
// it says on its error output does not count.
TEST(RsyncCheckTest, TheRsyncOnThePathIsAskedForItsVersion) {
  using namespace std::chrono_literals;
  testing::TempDir dir;
  const std::string real = "exec /usr/bin/rsync \"$@\"\n";
  const struct {
    const char* script;  // nullptr: no rsync on PATH
    std::optional<std::string> said;
  } cases[] = {
      {nullptr, "找不到 rsync"},
      {"echo 'note: using the system rsync' >&2\n", std::nullopt},
      {"kill -SEGV $$\n", "rsync 無法執行"},
      {"exit 3\n", "rsync 無法執行"},
      {"/bin/sleep 5\n", "rsync 沒有回應"},
  };
  for (const auto& c : cases) {
    const fs::path bin = dir / "bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    if (c.script) {
      const std::string text = std::string("#!/bin/sh\n") + c.script + real;
      testing::write_file(bin / "rsync", text);
      fs::permissions(bin / "rsync", fs::perms::owner_all);
    }
    testing::ScopedEnv path("PATH", bin.string());
    const auto refusal = check_rsync(nullptr, 1s);
    if (!c.said) {
      EXPECT_EQ(refusal, std::nullopt) << c.script << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value()) << (c.script ? c.script : "none");
      EXPECT_EQ(refusal->rfind(*c.said, 0), 0u) << *refusal;
      // The system's English words are for the debug line only.
      EXPECT_EQ(refusal->find("No such file"), std::string::npos) << *refusal;
    }
  }
  // A stop ends the wait at once, with nothing to report.
  testing::write_file(dir / "bin" / "rsync", "#!/bin/sh\n/bin/sleep 5\n");
  testing::ScopedEnv path("PATH", (dir / "bin").string());
  std::atomic<bool> stop{true};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_rsync(&stop), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // And the rsync of this machine will do.
  testing::ScopedEnv usual("PATH", "/usr/bin:/bin");
  EXPECT_EQ(check_rsync(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
