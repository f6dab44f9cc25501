// The verification pipeline on its own, without rsync.

#include "core/copy_verifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(CopyVerifierTest, StopListsTheFileStillWaitingToLand) {
  TempDir dir;
  write_file(dir / "card.JPG", "photo");
  std::atomic<int> results{0};
  CopyVerifier verifier([&](const VerifyJob&, const VerifyOutcome&) { ++results; }, nullptr);
  // The copy never lands while rsync runs: the flush thread holds the job.
  verifier.submit(VerifyJob{"DCIM/IMG_1.JPG", "DCIM/IMG_1.JPG", (dir / "card.JPG").string(),
                            (dir / "never.JPG").string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(verifier.cancel(), std::vector<std::string>{"DCIM/IMG_1.JPG"});
  verifier.finish();
  EXPECT_EQ(results, 0);
}

TEST(CopyVerifierTest, EveryFileIsVerifiedOnceTheWriterHasEnded) {
  TempDir dir;
  write_file(dir / "a", "same");
  write_file(dir / "b", "same");
  write_file(dir / "c", "other");
  std::vector<std::pair<std::string, bool>> seen;
  CopyVerifier verifier(
      [&](const VerifyJob& job, const VerifyOutcome& outcome) {
        seen.emplace_back(job.relative_name, outcome.match);
      },
      nullptr);
  verifier.submit(VerifyJob{"b", "b", (dir / "a").string(), (dir / "b").string()});
  verifier.submit(VerifyJob{"c", "c", (dir / "a").string(), (dir / "c").string()});
  verifier.submit(VerifyJob{"gone", "gone", (dir / "a").string(), (dir / "gone").string()});
  verifier.writer_ended();
  verifier.finish();
  const std::vector<std::pair<std::string, bool>> expected = {{"b", true}, {"c", false}, {"gone", false}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quorvel
