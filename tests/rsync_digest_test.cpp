// The card file's digest from rsync's own read: which rsync gives one, and
// the lines it prints them in.

#include "core/rsync_digest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Each banner is what an rsync says of itself. printed tells whether digest lines can be had from
// it, needs_choice whether the algorithm has to be named on its command line. "md5" is the answer
// when xxh128 is not listed, even where nothing is printed.
TEST(RsyncDigestsTest, WhatEachRsyncGives) {
  const struct {
    const char* banner;
    bool printed;
    bool needs_choice;
    const char* algo;
  } cases[] = {
      {"rsync  version 3.5.0  protocol version 32\nCopyright ...\n", true, true, "md5"},
      {"rsync  version 3.5.0  protocol version 32\nChecksum list:\n    xxh128 xxh3 xxh64 (xxhash) md5 md4 sha1 none\n",
       true, true, "xxh128"},
      {"rsync  version v3.2.7  protocol version 31\nChecksum list:\n    xxh128 xxh3 xxh64 (xxhash) md5 md4 none\n",
       true, true, "xxh128"},  // 3.2 prints a "v"
      // Built without xxHash; a name that only begins like it is not it.
      {"rsync  version v3.2.7  protocol version 31\nChecksum list:\n    md5 md4 none\n", true, true, "md5"},
      {"rsync  version v3.2.7  protocol version 31\nChecksum list:\n    xxh1280 md5\n", true, true, "md5"},
      {"rsync  version 3.1.3  protocol version 31\n", true, false, "md5"},
      {"rsync  version 3.0.9  protocol version 30\n", true, false, "md5"},
      {"rsync  version 2.6.9  protocol version 29\n", false, false, "md5"},
      {"wrapper says hello\nrsync  version 3.2.3  protocol version 31\n", true, true, "md5"},
      {"openrsync: protocol version 29\n", false, false, "md5"},
      {"", false, false, "md5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.banner);
    const RsyncDigests d = rsync_digests_of(c.banner);
    EXPECT_EQ(d.printed, c.printed);
    EXPECT_EQ(d.needs_choice, c.needs_choice);
    EXPECT_EQ(d.algo(), c.algo);
  }
  // "%C" is rsync's digest of the file and "%n" its name; the slash in front marks the line for
  // parse_rsync_digest_line, which refuses one without it.
  EXPECT_EQ(rsync_digests_of("rsync  version 3.5.0  protocol version 32").arguments("md5"),
            (std::vector<std::string>{"--checksum-choice=md5", "--out-format=/%C %n"}));
  // The argument is the run's own digest, not the one rsync is told to use: asked with "md5", an
  // rsync that lists xxh128 is still given xxh128.
  EXPECT_EQ(rsync_digests_of("rsync  version 3.5.0  protocol version 32\nChecksum list:\n    xxh128 md5\n")
                .arguments("md5"),
            (std::vector<std::string>{"--checksum-choice=xxh128", "--out-format=/%C %n"}));
  // needs_choice is false for 3.1.3, so the choice argument is left out.
  EXPECT_EQ(rsync_digests_of("rsync  version 3.1.3  protocol version 31").arguments("md5"),
            (std::vector<std::string>{"--out-format=/%C %n"}));
  // The run's digest is MD5: no other is known to be checkable so.
  EXPECT_TRUE(rsync_digests_of("rsync  version 3.5.0  protocol version 32").arguments("sha256").empty());
  // No arguments means no digest lines: for 2.6.9 printed is false.
  EXPECT_TRUE(rsync_digests_of("rsync  version 2.6.9  protocol version 29").arguments("md5").empty());
}

// A digest line is a slash, 32 lowercase hex digits, one space and a name that is not empty. The
// name is the rest of the line as it stands: a second space belongs to it, and a name that looks
// like a progress line is still a name.
TEST(RsyncDigestsTest, DigestLines) {
  const std::string d = "558c00e7750620cd4c2c30e8c44f0701";
  const struct {
    std::string piece;
    std::optional<std::string> name;  // absent: not a digest line
  } cases[] = {
      {"/" + d + " DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0001.JPG"},
      {"/" + d + " d/a b.jpg", "d/a b.jpg"},
      {"/" + d + "  lead and trail ", " lead and trail "},
      {"/" + d + " x#1'\"q.CR3", "x#1'\"q.CR3"},
      {"/" + d + " tab\there", "tab\there"},
      {"/" + d + " n\\#377\\#376.jpg", "n\\#377\\#376.jpg"},
      {"/" + d + " 3,000,000 100%   91.28MB/s    0:00:00 (xfr#1, to-chk=2/4)",
       "3,000,000 100%   91.28MB/s    0:00:00 (xfr#1, to-chk=2/4)"},
      {"/                                 d/", std::nullopt},  // a folder: no digest
      {"/" + d.substr(0, 31) + "  short.jpg", std::nullopt},
      {"/" + std::string(32, 'A') + " upper.jpg", std::nullopt},
      {d + " no-slash.jpg", std::nullopt},
      {"/" + d + " ", std::nullopt},  // no name
      {"DCIM/100CANON/IMG_0001.JPG", std::nullopt},
      {"  3,000,000 100%   91.28MB/s    0:00:00 (xfr#1, to-chk=2/4)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    const auto line = parse_rsync_digest_line(c.piece);
    // An ASSERT, because the name is dereferenced below: once both sides agree, a parsed line
    // means the expected name is there.
    ASSERT_EQ(line.has_value(), c.name.has_value());
    if (line) {
      EXPECT_EQ(line->digest, d);
      // Escapes such as \#377 stay as rsync printed them; parsing does not undo them.
      EXPECT_EQ(line->printed_name, *c.name);
    }
  }
}

}  // namespace
}  // namespace quorvel
