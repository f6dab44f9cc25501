// Where outside tools are looked up, and which rsync a backup accepts.

#include "platform/tool_folders.h"

#include <gtest/gtest.h>

#include "core/rsync_check.h"

namespace quorvel {
namespace {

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
  EXPECT_EQ(rsync_refusal(std::string("rsync  version 3.2.7  protocol version 31\nCopyright (C) 1996-2022\n")),
            std::nullopt);
  EXPECT_EQ(rsync_refusal(std::string("rsync  version 2.6.9  protocol version 29\n")), std::nullopt);
  const auto other = rsync_refusal(std::string("openrsync: protocol version 29\nrsync version 2.6.9 compatible\n"));
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->find("openrsync: protocol version 29"), std::string::npos);
  EXPECT_EQ(other->find("compatible"), std::string::npos);  // the first line only
  ASSERT_TRUE(rsync_refusal(std::nullopt).has_value());
  EXPECT_NE(rsync_refusal(std::nullopt)->find("找不到 rsync"), std::string::npos);
  // The rsync of this machine.
  EXPECT_EQ(check_rsync(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
