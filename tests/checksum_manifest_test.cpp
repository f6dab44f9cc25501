// The checksum manifest, checked with the standard tools.

#include "core/checksum_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "manifest_check.h"
#include "test_support.h"
#include "utils/integrity_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::logged;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Compares manifest_line with the exact text expected for each name. No file is created for these
// names, so only the formatting is under test.
TEST(ChecksumManifestTest, LinesAreEscapedAsMd5sumPrintsThem) {
  const std::string d = "0cc175b9c0f1b6a831c399e269772661";
  const struct {
    // A name holding a backslash, line feed or carriage return has it written as a two-character
    // escape, and the whole line then starts with one extra backslash. Spaces, quotes and braces
    // trigger neither.
    std::string name, line;
  } cases[] = {
      {"a/b c.JPG", d + "  a/b c.JPG\n"},
      {"a\\b.JPG", "\\" + d + "  a\\\\b.JPG\n"},
      {"line\nfeed", "\\" + d + "  line\\nfeed\n"},
      {"carriage\rreturn", "\\" + d + "  carriage\\rreturn\n"},
      {"\"q\" 'r' {b}", d + "  \"q\" 'r' {b}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_line(d, c.name), c.line) << c.name;
}

TEST(ChecksumManifestTest, Md5sumChecksEveryOddNameAndCatchesAChangedByte) {
  TempDir work;
  // Each name strains a different part of the round trip: blanks and quotes, a backslash, a line
  // break inside a one-line format, a leading dash in the file name, and a byte that is not valid
  // UTF-8.
  const std::vector<std::string> names = {"20260212_raw/S1/a b \"q\" 'r'.JPG", "20260212_raw/S1/back\\slash.CR3",
                                          "20260212_raw/S1/new\nline.JPG", "20260212_raw/S1/-dash.JPG",
                                          "20260212_raw/S1/x\xff.JPG"};
  std::vector<ManifestEntry> entries;
  for (size_t i = 0; i < names.size(); ++i) {
    // The content differs by index, so a digest listed against the wrong name would fail the
    // check.
    write_file(work / names[i], "content " + std::to_string(i));
    // A doubled separator in the working folder's spelling changes nothing.
    entries.push_back({work.path().string() + "//" + names[i],
                       *IntegrityManager::calculate_hash((work / names[i]).string(), "md5")});
  }
  testing::drain_bus();
  // The working folder ends in a slash here while the entries continue with two; both must still
  // reduce to the same relative names.
  const auto written = write_manifest(work.path().string() + "/", "20261215-104500", "S1", "md5", entries);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (work / "checksums/20261215-104500_S1.md5").string());
  EXPECT_TRUE(logged(testing::take_log_records(), "INFO", "20261215-104500_S1.md5"));
  // No hidden leftover, such as a temporary file, may remain beside the finished manifest.
  EXPECT_TRUE(testing::hidden_entries(work / "checksums").empty());

  auto check = testing::check_manifest(work.path(), *written);
  EXPECT_EQ(check.status, 0) << check.output;

  // "content 1" becomes "content X": the size stays at 9 bytes, so only the digest can reveal the
  // change.
  write_file(work / names[1], "content X");
  check = testing::check_manifest(work.path(), *written);
  EXPECT_NE(check.status, 0);
  // The literal holds a single backslash, so the checker has turned the escaped name back into the
  // real one.
  EXPECT_NE(check.output.find("back\\slash.CR3: FAILED"), std::string::npos) << check.output;
}

TEST(ChecksumManifestTest, ATakenNameGetsANumberAndOutsidersAreLeftOut) {
  TempDir work;
  write_file(work / "v/a.MP4", "a");
  const std::string digest = *IntegrityManager::calculate_hash((work / "v/a.MP4").string(), "sha256");
  // The second path climbs out of the working folder through "..". That file is never created, so
  // its digest is just a filler.
  const std::vector<ManifestEntry> entries = {{(work / "v/a.MP4").string(), digest},
                                              {(work / "../elsewhere.MP4").string(), digest}};
  testing::drain_bus();
  const auto first = write_manifest(work.path().string(), "20261215-104500", "S", "sha256", entries);
  const auto second = write_manifest(work.path().string(), "20261215-104500", "S", "sha256", entries);
  ASSERT_TRUE(first && second);
  // Same stamp, card and algorithm give the same name; the second manifest gets _2 before the
  // extension instead of overwriting the first.
  EXPECT_EQ(fs::path(*second).filename(), "20261215-104500_S_2.sha256");
  // The whole file is one line: the path is relative to the working folder, and the outside entry
  // is absent.
  EXPECT_EQ(read_file(*first), digest + "  v/a.MP4\n");
  EXPECT_EQ(read_file(*first), read_file(*second));
  EXPECT_TRUE(logged(testing::take_log_records(), "WARNING", "1 個"));
  EXPECT_EQ(testing::check_manifest(work.path(), *first, "sha256sum").status, 0);
}

TEST(ChecksumManifestTest, ALongCardNameALinkedWorkingFolderAndNothingToList) {
  TempDir dir;
  // Hashes the file as it is on disk, so the file has to be written before this is called.
  auto entry_for = [](const fs::path& file) {
    return ManifestEntry{file.string(), *IntegrityManager::calculate_hash(file.string(), "md5")};
  };
  // A safe folder name may hold 255 bytes; the manifest's name must still fit.
  const std::string card = std::string(230, 'S') + "ä¸­æå­";
  write_file(dir / "work/20260212_raw" / card / "a.JPG", "a");
  auto written = write_manifest((dir / "work").string(), "20261215-104500", card, "md5",
                                {entry_for(dir / "work/20260212_raw" / card / "a.JPG")});
  ASSERT_TRUE(written);
  // The stamp, the underscore and ".md5" add 20 bytes: 230 letters already make 250, and the
  // non-ASCII tail pushes the full name past 255, so it has to be shortened.
  EXPECT_LE(fs::path(*written).filename().string().size(), 255u);
  EXPECT_EQ(testing::check_manifest(dir / "work", *written).status, 0);

  // Typed through a link and "..": the kernel puts the copies in deep/work,
  // and the manifest goes with them.
  fs::create_directories(dir / "deep/inner");
  // The link makes two readings of "link/../work2" differ: the kernel enters deep/inner and steps
  // up to deep, while merely cancelling "link/.." in the text would give work2 directly under the
  // temporary folder.
  fs::create_directory_symlink(dir / "deep/inner", dir / "link");
  const fs::path typed = dir / "link/../work2";
  fs::create_directories(typed);
  write_file(typed / "20260212_raw/S/a.JPG", "a");
  written = write_manifest(typed.string(), "20261215-104500", "S", "md5", {entry_for(typed / "20260212_raw/S/a.JPG")});
  ASSERT_TRUE(written);
  EXPECT_TRUE(fs::exists(dir / "deep/work2/checksums/20261215-104500_S.md5"));
  // This folder would exist if the path had been shortened as text before use.
  EXPECT_FALSE(fs::exists(dir / "work2"));
  EXPECT_EQ(testing::check_manifest(dir / "deep/work2", "checksums/20261215-104500_S.md5").status, 0);

  // Nothing inside the working folder: no manifest md5sum -c would refuse.
  testing::drain_bus();
  // The only entry lies under work, not work3, so nothing is left to list and the result is empty.
  EXPECT_FALSE(write_manifest((dir / "work3").string(), "20261215-104500", "S", "md5",
                              {entry_for(dir / "work/20260212_raw" / card / "a.JPG")}));
  EXPECT_FALSE(fs::exists(dir / "work3/checksums/20261215-104500_S.md5"));
  EXPECT_TRUE(logged(testing::take_log_records(), "WARNING", "1 個"));
}

TEST(ChecksumManifestTest, AFolderThatCannotBeWrittenIsAnErrorNotACrash) {
  if (::geteuid() == 0) {
    // Root writes anywhere: block the folder with a file instead.
    TempDir work;
    write_file(work / "checksums", "not a folder");
    testing::drain_bus();
    write_file(work / "a.JPG", "a");
    EXPECT_FALSE(write_manifest(work.path().string(), "20261215-104500", "S", "md5", {{(work / "a.JPG").string(), "0"}}));
    EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "無法寫入校驗清單 (S)"));
    // The failed attempt must leave the blocking file as it was, neither replaced nor truncated.
    EXPECT_EQ(read_file(work / "checksums"), "not a folder");
    return;
  }
  TempDir work;
  ::chmod(work.path().c_str(), 0555);
  EXPECT_FALSE(write_manifest(work.path().string(), "20261215-104500", "S", "md5", {}));
  ::chmod(work.path().c_str(), 0755);
}

TEST(ChecksumManifestTest, MovesAreFollowedWhateverTheSpelling) {
  std::vector<ManifestEntry> entries = {{"/w/20260212_raw//S/a.JPG", "1"}, {"/w/20260212_raw/S/b.JPG", "2"}};
  // The entry is spelled with "//" and the move with "/", so plain string comparison would miss
  // the match. The entry is updated in place, and b.JPG, which no move names, keeps its path.
  follow_moves(entries, {{"/w/20260212_raw/S/a.JPG", "/w/20260101_raw/S/a.JPG"}});
  EXPECT_EQ(entries[0].path, "/w/20260101_raw/S/a.JPG");
  EXPECT_EQ(entries[1].path, "/w/20260212_raw/S/b.JPG");
}

}  // namespace
}  // namespace quorvel
