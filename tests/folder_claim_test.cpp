// Runs' claims on their target folders: what a dead run left is removed by
// the next run, what a live run (of this or another program) has is never
// touched; and one copy of the program per user.

#include "core/folder_claim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/instance_lock.h"
#include "core/staging_area.h"
#include "test_support.h"
#include "utils/file_lock.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::hidden_entries;
using testing::TempDir;
using testing::write_file;

const std::string kDead = "0123456789abcdef";
const std::string kLive = "fedcba9876543210";

std::string lock_name(const std::string& owner) { return ".quorvel-run-" + owner + ".lock"; }
std::string staging_name(const std::string& owner, const std::string& tail) {
  return ".quorvel-incoming-" + owner + "-" + tail;
}

// What is left below `folder`, relative to it.
std::set<std::string> left_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().lexically_relative(folder));
  return names;
}

// Another program's live run: its lock file, held (two opens of one file
// conflict as two programs' would).
FileLock hold_lock_of(const std::string& owner, const fs::path& folder, const std::string& listed) {
  write_file(folder / lock_name(owner), listed);
  int error = 0;
  auto lock = FileLock::try_take((folder / lock_name(owner)).string(), FileLock::Mode::kOpenExisting, &error);
  if (!lock) throw std::runtime_error("cannot lock");
  return std::move(*lock);
}

TEST(FolderClaimTest, TheNextRunRemovesWhatDeadRunsLeftAndNothingOfALiveOne) {
  TempDir dir;
  const fs::path work = dir / "work";
  const fs::path serial = work / "20260212_raw" / "SN1";
  // A run that died: its lock file is free and lists where it made staging folders.
  write_file(work / lock_name(kDead), "20260212_raw/SN1\n.\n../outside\n/etc\n20260212_Vi");
  write_file(serial / staging_name(kDead, "aB3dE6") / "DCIM/IMG_0001.JPG", "half");
  write_file(serial / (staging_name(kDead, "aB3dE6") + ".list"), "DCIM/IMG_0001.JPG\n");
  fs::create_directories(work / staging_name(kDead, "xY7zW9"));
  write_file(dir / "outside" / staging_name(kDead, "qQ1qQ1") / "keep", "not below the folder");
  write_file(work / (lock_name(kDead) + ".new123"), "");  // died before its lock file was in place
  // A live run of another program, in the same serial folder.
  FileLock live = hold_lock_of(kLive, work, "20260212_raw/SN1\n");
  write_file(serial / staging_name(kLive, "mN4pQ8") / "DCIM/IMG_0002.JPG", "copying");
  write_file(serial / "DCIM/IMG_0003.JPG", "a photo");

  remove_dead_runs_leftovers(work.string());

  EXPECT_EQ(left_in(work), (std::set<std::string>{lock_name(kLive), "20260212_raw", "20260212_raw/SN1",
                                                   "20260212_raw/SN1/DCIM", "20260212_raw/SN1/DCIM/IMG_0003.JPG",
                                                   "20260212_raw/SN1/" + staging_name(kLive, "mN4pQ8"),
                                                   "20260212_raw/SN1/" + staging_name(kLive, "mN4pQ8") + "/DCIM",
                                                   "20260212_raw/SN1/" + staging_name(kLive, "mN4pQ8") +
                                                       "/DCIM/IMG_0002.JPG"}));
  EXPECT_TRUE(fs::exists(dir / "outside" / staging_name(kDead, "qQ1qQ1") / "keep"));
}

TEST(FolderClaimTest, ATransferRemovesOnlyStagingWhoseOwnerIsGone) {
  TempDir dir;
  const fs::path work = dir / "work";
  const fs::path serial = work / "20260212_raw" / "SN1";
  FileLock live = hold_lock_of(kLive, work, "");
  write_file(work / lock_name(kDead), "");  // free: that program is gone
  const std::string no_lock = "00000000ffffffff";
  for (const std::string& name : {staging_name(kLive, "aaaaaa"), staging_name(kDead, "bbbbbb"),
                                  staging_name(no_lock, "cccccc"), std::string(".quorvel-incoming-Qw3rTy")}) {
    write_file(serial / name / "DCIM/IMG_0001.JPG", "x");
    write_file(serial / (name + ".list"), "DCIM/IMG_0001.JPG\n");
  }

  StagingArea area(serial.string());

  std::set<std::string> hidden;
  for (const auto& e : fs::directory_iterator(serial)) hidden.insert(e.path().filename());
  EXPECT_EQ(hidden, (std::set<std::string>{staging_name(kLive, "aaaaaa"), staging_name(kLive, "aaaaaa") + ".list",
                                           fs::path(area.path()).filename()}));
  EXPECT_EQ(owner_of_staging(fs::path(area.path()).filename()), own_owner_name());
}

TEST(FolderClaimTest, AClaimHoldsItsLockFileAndListsWhereStagingIsMade) {
  TempDir dir;
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::string lock_path = (work / lock_name(own_owner_name())).string();
  {
    FolderClaim claim(work.string());
    FolderClaim same_folder_again((work / ".").string());
    int error = 0;
    EXPECT_FALSE(FileLock::try_take(lock_path, FileLock::Mode::kOpenExisting, &error));
    EXPECT_EQ(error, 0);  // held, not missing
    {
      StagingArea photos((work / "20260212_raw/SN1").string());
      StagingArea again((work / "20260212_raw/SN1").string());
      StagingArea elsewhere((dir / "nas").string());  // not below the claimed folder
    }
    EXPECT_EQ(testing::read_file(lock_path), "20260212_raw/SN1\n");
  }
  EXPECT_FALSE(fs::exists(lock_path));  // gone with the last claim
  EXPECT_EQ(hidden_entries(work), std::vector<std::string>{});
}

TEST(InstanceLockTest, OneCopyPerUser) {
  TempDir dir;
  InstanceLock first = take_instance_lock(dir / "Quorvel");
  ASSERT_TRUE(first.lock);
  InstanceLock second = take_instance_lock(dir / "Quorvel");
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.already_running);
  first.lock.reset();  // the first copy ends
  InstanceLock third = take_instance_lock(dir / "Quorvel");
  EXPECT_TRUE(third.lock);

  // A folder the lock cannot be made in does not keep the program from starting.
  write_file(dir / "file", "");
  InstanceLock nowhere = take_instance_lock(dir / "file" / "Quorvel");
  EXPECT_FALSE(nowhere.already_running);
  EXPECT_FALSE(nowhere.problem.empty());
}

}  // namespace
}  // namespace quorvel
