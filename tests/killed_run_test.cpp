// A program killed (SIGKILL) in the middle of a copy: the rsync it started
// ends with it, and the next run removes what it left in the working folder
// and the NAS folder, whichever card that run copies; a live run of another
// program in the same folders is never touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card_image.h"
#include "controller_fixture.h"
#include "utils/process_tree.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::hidden_entries;
using testing::read_file;
using testing::write_bytes;
using testing::write_file;

constexpr int64_t kVideoBytes = 24 << 20;

// The largest file below a staging folder of `folder`, -1 when there is none.
int64_t largest_staged(const fs::path& folder) {
  int64_t largest = -1;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().string().find("/.quorvel-incoming-") == std::string::npos || !it->is_regular_file(ec)) continue;
    if (it->path().extension() == ".list") continue;
    largest = std::max<int64_t>(largest, static_cast<int64_t>(it->file_size(ec)));
  }
  return largest;
}

class KilledRunTest : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The killed driver's orphans come to us, so we can wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ControllerTest::TearDown();
  }

  // Starts the headless driver (a program of its own) copying `card`
  // slowly into work_, and into nas_ when asked.
  pid_t start_driver(const CardImage& card, bool to_nas, const char* rate = "--bwlimit=2000") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      std::vector<const char*> argv{"quorvel_backup_driver", work_.c_str(), "--card", card.mount_point().c_str(),
                                    "--rsync-option", rate};
      if (to_nas) argv.insert(argv.end(), {"--nas", nas_.c_str()});
      argv.push_back(nullptr);
      ::execv(QUORVEL_BUILD_DIR "/tests/quorvel_backup_driver", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    return pid;
  }

  // Waits until bytes have landed in a staging folder of `folder`.
  static bool wait_for_staged_bytes(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (largest_staged(folder) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Kills the driver alone (not its process group) and waits for every
  // process it had started. Whether rsync ended with it shows in what it
  // left: a copy it was allowed to finish would be whole.
  static void kill_and_wait_for_its_children(pid_t driver) {
    const std::vector<pid_t> started = list_descendants(driver);
    ASSERT_FALSE(started.empty()) << "no rsync was running";
    ::kill(driver, SIGKILL);
    ASSERT_EQ(::waitpid(driver, nullptr, 0), driver);
    for (pid_t pid : started) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  fs::path nas_ = dir_ / "nas";
};

TEST_F(KilledRunTest, RsyncEndsWithTheProgramAndTheNextRunRemovesItsStaging) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage a("QVK ONE", 64), b("QVK TWO", 64), c("QVK THREE", 32);
  write_file(a.mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_1");
  write_file(b.mount_point() / "SN.txt", "20260213_101500_Canon-EOS-R5_2");
  write_file(c.mount_point() / "SN.txt", "20260214_101500_Canon-EOS-R5_3");
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0001.MP4", kVideoBytes, 'a');
  write_bytes(b.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 4 << 20, 'b');
  write_bytes(c.mount_point() / "DCIM/100CANON/MVI_0003.MP4", 1000, 'c');
  fs::create_directories(work_);
  fs::create_directories(nas_);

  // Killed while copying card A into the working folder.
  pid_t driver = start_driver(a, true);
  ASSERT_TRUE(wait_for_staged_bytes(work_));
  kill_and_wait_for_its_children(driver);
  EXPECT_LT(largest_staged(work_), kVideoBytes) << "rsync copied on after the program was killed";
  EXPECT_FALSE(hidden_entries(work_).empty());  // what the killed run left

  // Card B's run removes it, and is killed while copying into the NAS folder.
  driver = start_driver(b, true);
  ASSERT_TRUE(wait_for_staged_bytes(nas_));
  EXPECT_EQ(largest_staged(work_), -1);  // card A's staging went at that run's start
  kill_and_wait_for_its_children(driver);
  EXPECT_FALSE(hidden_entries(nas_).empty());

  // Card C's run, in this program, removes that too and leaves nothing hidden.
  use_cards({&c});
  testing::start_run(controller_, work_, nas_.string());
  controller_.wait_for_run();
  testing::RunRecords r = testing::take_records();
  EXPECT_EQ(r.final_status(), "備份完成");
  EXPECT_EQ(hidden_entries(work_), std::vector<std::string>{});
  EXPECT_EQ(hidden_entries(nas_), std::vector<std::string>{});
}

TEST_F(KilledRunTest, ARunNeverRemovesTheLiveStagingOfAnotherProgramInTheSameFolder) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  // Two cards of one serial: both runs copy into the same serial folder.
  CardImage a("QVK LIVE A", 32), b("QVK LIVE B", 32);
  for (const CardImage* card : {&a, &b}) write_file(card->mount_point() / "SN.txt", "20260212_101500_Canon-EOS-R5_7");
  write_bytes(a.mount_point() / "DCIM/100CANON/MVI_0001.MP4", 16 << 20, 'a');
  write_bytes(b.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 1000, 'b');
  fs::create_directories(work_);

  // Slow enough to outlast this program's whole run.
  const pid_t driver = start_driver(a, false, "--bwlimit=1000");
  ASSERT_TRUE(wait_for_staged_bytes(work_));
  use_cards({&b});
  testing::RunRecords r = run_backup(work_);
  EXPECT_EQ(r.final_status(), "備份完成");

  int status = 0;
  ASSERT_EQ(::waitpid(driver, &status, 0), driver);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program's copy did not complete";
  const fs::path videos = work_ / "20260212_Video" / "20260212_101500_Canon-EOS-R5_7" / "DCIM/100CANON";
  EXPECT_EQ(read_file(videos / "MVI_0001.MP4"), read_file(a.mount_point() / "DCIM/100CANON/MVI_0001.MP4"));
  EXPECT_TRUE(fs::exists(videos / "MVI_0002.MP4"));
  EXPECT_EQ(hidden_entries(work_), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel
