// The Start button's checks as plain rules: a folder as typed, the working
// folder's state, and whether the DNG converter can run.

#include "gui/start_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "card_image.h"
#include "test_support.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The home folder is an argument, so the result does not depend on the machine. The tilde is
// replaced only when it is the whole text or is followed directly by a slash; "~other" and a tilde
// further on stay as typed. Blanks within a path stay too.
TEST(StartChecksTest, ATypedFolderLosesItsBlanksAndGetsTheHomeFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Volumes/Work", "/Volumes/Work"},
      {"  /Volumes/Work \t\n", "/Volumes/Work"},
      {"/Volumes/My Work ", "/Volumes/My Work"},
      {"~", "/home/ana"},
      {"~/Backup", "/home/ana/Backup"},
      {" ~/Backup ", "/home/ana/Backup"},
      {"~other/Backup", "~other/Backup"},
      {"/data/~/Backup", "/data/~/Backup"},
      {"Backup~", "Backup~"},
      {"   ", ""},
  };
  for (const auto& [typed, folder] : cases) EXPECT_EQ(typed_folder(typed, "/home/ana"), folder) << typed;
  // Replacing the tilde with an empty home would give "/Backup", a different folder at the root.
  EXPECT_EQ(typed_folder("~/Backup", ""), "~/Backup") << "no home folder known";
}

// A missing folder has two states: "New" could be created, since its parent is a folder, while
// "no/such" lacks the parent as well. "a file/below" belongs to the second kind, because a file
// cannot hold a folder. A trailing slash changes nothing.
TEST(StartChecksTest, TheWorkingFolderMustBeAWritableFolder) {
  TempDir dir;
  write_file(dir / "a file", "x");
  fs::create_directories(dir / "Backup");
  const struct {
    std::string folder;
    FolderState state;
  } cases[] = {
      {"", FolderState::kEmpty},
      {"Backup", FolderState::kRelative},
      {"./Backup", FolderState::kRelative},
      {(dir / "Backup").string(), FolderState::kUsable},
      {(dir / "Backup/").string(), FolderState::kUsable},
      {(dir / "New").string(), FolderState::kMissingParentThere},
      {(dir / "New/").string(), FolderState::kMissingParentThere},
      {(dir / "no/such").string(), FolderState::kMissing},
      {(dir / "a file").string(), FolderState::kNotAFolder},
      {(dir / "a file/below").string(), FolderState::kMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(check_working_folder(c.folder).state, c.state) << c.folder;
  // The test write leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(dir / "Backup"));
}

TEST(StartChecksTest, AReadOnlyVolumeIsNoWorkingFolder) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage locked("QVW LOCKED", 16);
  // A read-only mount refuses the test write even to root, which permission bits would not do.
  locked.mount(/*read_only=*/true);
  const FolderCheck check = check_working_folder(locked.mount_point().string());
  EXPECT_EQ(check.state, FolderState::kNotWritable);
  EXPECT_EQ(check.reason, "唯讀的磁碟");
}

TEST(StartChecksTest, TheDngConverterMustBeAProgramThatCanRun) {
  TempDir dir;
  write_file(dir / "bin/adobe-dng-converter", "#!/bin/sh\n");
  ::chmod((dir / "bin/adobe-dng-converter").c_str(), 0755);
  write_file(dir / "not-executable", "#!/bin/sh\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  // The first entry does not exist; the program must be found through the second.
  const std::string path_variable = "/nowhere:" + (dir / "bin").string();
  const std::string advice = "\n\n請在「設定」中指定 DNG 轉換器，或關閉 DNG 轉換。";
  const struct {
    // A name without a slash is looked up in the path variable, and a text with a slash is taken
    // as a path; the two get different "not found" messages.
    std::string path;
    std::string problem;  // "" when it can run
  } cases[] = {
      {(dir / "bin/adobe-dng-converter").string(), ""},
      {"adobe-dng-converter", ""},
      {"", "DNG 轉換已開啟，但尚未設定 DNG 轉換器。" + advice},
      {"  ", "DNG 轉換已開啟，但尚未設定 DNG 轉換器。" + advice},
      {"dnglab", "在 PATH 中找不到 DNG 轉換器:\ndnglab" + advice},
      {"/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter",
       "找不到 DNG 轉換器:\n/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter" + advice},
      {(dir / "not-executable").string(),
       "DNG 轉換器無法執行 (不是可執行的檔案):\n" + (dir / "not-executable").string() + advice},
      {(dir / "bin").string(), "DNG 轉換器無法執行 (不是可執行的檔案):\n" + (dir / "bin").string() + advice},
  };
  // The last row names a folder. Folders usually carry execute permission, so checking that alone
  // would accept it; the program must also be a file.
  for (const auto& c : cases) {
    auto problem = dng_converter_problem(c.path, path_variable);
    // No value means the converter can run, which value_or turns into the empty text used in the
    // table.
    EXPECT_EQ(problem.value_or(""), c.problem) << c.path;
  }
}

}  // namespace
}  // namespace quorvel::testing
