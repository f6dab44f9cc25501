#include "core/rsync_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/output_lines.h"
#include "utils/process_run.h"
#include "utils/text_utils.h"

namespace quorvel {
namespace {

// The pieces the transfer is handed: the lines of the one line reader, each
// with its undecodable bytes dropped, and none left empty by that.
std::vector<std::string> split_all(const std::string& bytes, size_t chunk) {
  OutputLines reader;
  std::vector<std::string> lines;
  for (size_t i = 0; i < bytes.size(); i += chunk) reader.feed(std::string_view(bytes).substr(i, chunk), lines);
  reader.finish(lines);
  std::vector<std::string> pieces;
  for (const std::string& line : lines) {
    std::string piece = drop_invalid_utf8(line);
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

TEST(RsyncOutputLines, CutsAtCrAndLfWhereverTheReadsEnd) {
  struct Case {
    std::string bytes;
    std::vector<std::string> pieces;
  } cases[] = {
      {"one\r\ntwo", {"one", "two"}},
      {"one\rtwo\n", {"one", "two"}},
      {"one\n\n\r\rtwo\r", {"one", "two"}},
      {"no separator at the end", {"no separator at the end"}},
      {"a\xff\xfe"
       "b\n",
       {"ab"}},                                  // undecodable bytes disappear
      {"\xff\xfe\r\nok", {"ok"}},                // a piece of only such bytes is dropped
      {"\xe4\xb8\xad\xe6\x96\x87\n", {"中文"}},  // valid multi-byte text stays
      {"\xe4\xb8\n", {}},                        // a cut-off sequence is dropped
      {"\xed\xa0\x80x\n", {"x"}},                // a surrogate is not UTF-8
      {"", {}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      EXPECT_EQ(split_all(c.bytes, chunk), c.pieces) << "chunk " << chunk << " of " << c.bytes;
    }
  }
}

// A tool that prints megabytes without a line break (a converter's dots)
// neither keeps them all nor is searched again at every read: such a run goes
// on in pieces of about the longest size (at most one read more), and the
// lines around it are whole.
TEST(RsyncOutputLines, ARunWithoutLineBreaksGoesOnInBoundedPieces) {
  const size_t longest = OutputLines::kLongestLine;
  const size_t read = 4096;
  const std::string dots(5 * longest + 10, '.');
  const std::vector<std::string> pieces = split_all("before\n" + dots + "\nafter\n", read);
  ASSERT_GE(pieces.size(), 7u);
  EXPECT_EQ(pieces.front(), "before");
  EXPECT_EQ(pieces.back(), "after");
  std::string joined;
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), longest + read);
    joined += pieces[i];
  }
  EXPECT_EQ(joined, dots);
}

TEST(RsyncLineClassifier, TellsTheThreeKindsApart) {
  using K = RsyncLineKind;
  struct Case {
    const char* line;
    bool name_known;
    K kind;
    int64_t bytes;
  } cases[] = {
      {"DCIM/100X/IMG_1.CR3", false, K::kFileName, 0},
      {"DCIM/100X/IMG_1.CR3", true, K::kFileName, 0},
      {"DCIM/100X/", true, K::kIgnored, 0},  // folder line
      {"DCIM/", false, K::kIgnored, 0},
      {"sending incremental file list", false, K::kIgnored, 0},
      {"         32,768  10%   31.25MB/s    0:00:00", true, K::kProgress, 32768},
      {"        300,000 100%  143.05MB/s    0:00:00 (xfr#2, to-chk=2/6)", true, K::kCompletion, 0},
      // A completion line before any file name counts as progress only.
      {"        300,000 100%  143.05MB/s    0:00:00 (xfr#2, to-chk=2/6)", false, K::kProgress, 300000},
      // rsync 2.6: no digit grouping, other marker names.
      {"     1048576 100%   12.34MB/s    0:00:00 (xfer#1, to-check=2/3)", true, K::kCompletion, 0},
      {"     1048576 100%   12.34MB/s    0:00:00 (xfer#1, to-check=2/3)", false, K::kProgress, 1048576},
      {"      524288  50%   12.34MB/s    0:00:00", false, K::kProgress, 524288},
      // Grouped with dots: not a progress line, and it does not end in "/s".
      {"  1.234.567  45%   10.00MB/s    0:00:01", true, K::kFileName, 0},
      {"   10.00MB/s", true, K::kIgnored, 0},
      {"(xfr#1, to-chk=0/1)", false, K::kIgnored, 0},
      {"   ", true, K::kIgnored, 0},
      {"50% done /s", true, K::kIgnored, 0},
      {"rsync: [sender] link_stat \"/x\" failed: No such file or directory (2)", true, K::kFileName, 0},
  };
  for (const Case& c : cases) {
    RsyncLine line = classify_rsync_line(c.line, c.name_known);
    EXPECT_EQ(line.kind, c.kind) << c.line;
    EXPECT_EQ(line.bytes, c.bytes) << c.line;
  }
}

// Output of rsync 3.x for four files (recorded; progress rewritten in place
// with CR, completions ended with LF).
TEST(RsyncLineClassifier, RecordedTranscriptGivesNamesProgressAndCompletions) {
  const std::string recorded =
      "building file list ... \r\n 0 files...\r6 files to consider\n"
      "DCIM/\nDCIM/100X/\nDCIM/100X/-rf.JPG\n"
      "\r             10 100%    0.00kB/s    0:00:00  \r             10 100%    0.00kB/s    0:00:00 "
      "(xfr#1, to-chk=3/6)\n"
      "DCIM/100X/a b {c} \"q\".JPG\n"
      "\r         32,768  10%   31.25MB/s    0:00:00  \r        300,000 100%  143.05MB/s    0:00:00 "
      "(xfr#2, to-chk=2/6)\n"
      "DCIM/100X/x\\#377\\#376y.CR3\n"
      "\r          1,000 100%  488.28kB/s    0:00:00  \r          1,000 100%  488.28kB/s    0:00:00 "
      "(xfr#3, to-chk=1/6)\n";
  std::vector<std::string> names;
  std::vector<int64_t> progress;
  int completions = 0;
  bool known = false;
  for (const std::string& piece : split_all(recorded, 7)) {
    RsyncLine line = classify_rsync_line(piece, known);
    if (line.kind == RsyncLineKind::kFileName) {
      names.push_back(trim_copy(piece));
      known = true;
    }
    if (line.kind == RsyncLineKind::kProgress) progress.push_back(line.bytes);
    if (line.kind == RsyncLineKind::kCompletion) ++completions;
  }
  // The header lines pass the name test too; the transfer ignores names it
  // did not list.
  EXPECT_EQ(names, (std::vector<std::string>{"building file list ...", "0 files...", "6 files to consider",
                                             "DCIM/100X/-rf.JPG", "DCIM/100X/a b {c} \"q\".JPG",
                                             "DCIM/100X/x\\#377\\#376y.CR3"}));
  EXPECT_EQ(progress, (std::vector<int64_t>{10, 32768, 1000}));
  EXPECT_EQ(completions, 3);
}

TEST(RsyncOutputHelpers, BytesSpeedsAndEscapedNames) {
  EXPECT_EQ(parse_rsync_bytes("1,234,567"), 1234567);
  EXPECT_EQ(parse_rsync_bytes("1048576"), 1048576);
  EXPECT_EQ(parse_rsync_bytes("1.234"), 0);
  EXPECT_EQ(parse_rsync_bytes(""), 0);
  EXPECT_EQ(parse_rsync_bytes("12a"), 0);

  EXPECT_EQ(find_rsync_speed("  300,000 100%  143.05MB/s    0:00:00 (xfr#2, to-chk=2/6)"), "143.05MB/s");
  EXPECT_EQ(find_rsync_speed("  10 100%    0.00kB/s"), "0.00kB/s");
  EXPECT_EQ(find_rsync_speed("no speed here"), std::nullopt);

  EXPECT_EQ(unescape_rsync_name("x\\#377\\#376y.CR3"), "x\xff\xfey.CR3");
  EXPECT_EQ(unescape_rsync_name("a\\#134#123.JPG"), "a\\#123.JPG");  // a literal "\#123"
  EXPECT_EQ(unescape_rsync_name("a\\#12"), "a\\#12");
  EXPECT_EQ(unescape_rsync_name("plain name"), "plain name");

  EXPECT_EQ(find_rsync_message("rsync error: some files/attrs were not transferred (code 23)"),
            "rsync error: some files/attrs were not transferred (code 23)");
  // Recorded from a full disk: the message follows a progress update directly.
  EXPECT_EQ(
      find_rsync_message("         32,768   1%   10.42MB/s    0:00:00  rsync: [receiver] write failed on "
                         "\"/t/S/DCIM/B.MP4\": No space left on device (28)"),
      "rsync: [receiver] write failed on \"/t/S/DCIM/B.MP4\": No space left on device (28)");
  EXPECT_EQ(find_rsync_message("rsync_notes.txt"), std::nullopt);
  EXPECT_EQ(find_rsync_message("DCIM/myrsync: x.JPG"), std::nullopt);
}

// rsync prints its numbers in the user's locale ("3.000.000", "404,25MB/s"
// in German); the transfer starts it with the C form of numbers, which the
// progress reading expects.
TEST(RsyncOutputHelpers, TheRealRsyncInAGermanDesktopPrintsProgressWeRead) {
  testing::TempDir dir;
  if (!testing::build_german_locale(dir.path())) {
    if (testing::must_run_everything()) FAIL() << "localedef cannot build de_DE (package locales)";
    GTEST_SKIP() << "localedef cannot build de_DE here";
  }
  testing::write_bytes(dir / "src/clip.MP4", 3000000, 'v');
  testing::ScopedEnv locpath("LOCPATH", dir.path().string()), lang("LANG", "de_DE.UTF-8"),
      all("LC_ALL", std::nullopt), numeric("LC_NUMERIC", std::nullopt);
  for (const bool c_numbers : {false, true}) {
    std::filesystem::remove_all(dir / "dst");
    SpawnOptions options;
    options.locale = c_numbers ? SpawnOptions::Locale::kCNumbers : SpawnOptions::Locale::kInherit;
    const ProcessResult r = run_process(
        {"rsync", "-a", "--progress", (dir / "src").string() + "/", (dir / "dst").string() + "/"},
        std::chrono::seconds(60), options);
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const std::vector<std::string> pieces = split_all(r.output, r.output.size() + 1);
    std::optional<RsyncLine> whole;
    for (const std::string& piece : pieces) {
      if (piece.find("100%") != std::string::npos) whole = classify_rsync_line(piece, false);
    }
    ASSERT_TRUE(whole.has_value()) << r.output;
    if (c_numbers) {
      EXPECT_EQ(whole->kind, RsyncLineKind::kProgress) << r.output;
      EXPECT_EQ(whole->bytes, 3000000);
    } else {
      EXPECT_NE(whole->kind, RsyncLineKind::kProgress) << "the locale did not take: " << r.output;
    }
  }
}

}  // namespace
}  // namespace quorvel
