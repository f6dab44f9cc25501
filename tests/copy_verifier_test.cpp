// The verification pipeline on its own, without rsync.

#include "core/copy_verifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
  std::filesystem::last_write_time(dir / "b", std::filesystem::last_write_time(dir / "a"));
  using Kind = VerifyOutcome::Kind;
  std::vector<std::pair<std::string, Kind>> seen;
  CopyVerifier verifier(
      [&](const VerifyJob& job, const VerifyOutcome& outcome) {
        seen.emplace_back(job.relative_name, outcome.kind);
      },
      nullptr);
  const std::string a = (dir / "a").string();
  verifier.submit(VerifyJob{"b", "b", a, (dir / "b").string()});
  verifier.submit(VerifyJob{"c", "c", a, (dir / "c").string()});
  verifier.submit(VerifyJob{"gone", "gone", a, (dir / "gone").string()});
  // With checksums off only the arrival of the whole copy counts.
  verifier.submit(VerifyJob{"b unchecked", "b", a, (dir / "b").string(), false});
  verifier.submit(VerifyJob{"c unchecked", "c", a, (dir / "c").string(), false});
  verifier.writer_ended();
  verifier.finish();
  const std::vector<std::pair<std::string, Kind>> expected = {{"b", Kind::kVerified},
                                                              {"c", Kind::kMismatch},
                                                              {"gone", Kind::kMismatch},
                                                              {"b unchecked", Kind::kLanded},
                                                              {"c unchecked", Kind::kIncomplete}};
  EXPECT_EQ(seen, expected);
}

// A stop while a long video is hashed ends the digest within one read; the
// file is then neither verified nor failed.
TEST(CopyVerifierTest, CancelCutsADigestInProgress) {
  TempDir dir;
  for (const char* name : {"card.MP4", "copy.MP4"}) {
    std::filesystem::path path = dir / name;
    write_file(path, "");
    std::filesystem::resize_file(path, std::uintmax_t(8) << 30);  // sparse: hashing it takes many seconds
  }
  std::atomic<bool> hashing{false};
  std::vector<VerifyOutcome::Kind> seen;
  CopyVerifier verifier([&](const VerifyJob&, const VerifyOutcome& outcome) { seen.push_back(outcome.kind); },
                        [&](const std::string&) { hashing = true; });
  verifier.submit(VerifyJob{"CLIP.MP4", "CLIP.MP4", (dir / "card.MP4").string(), (dir / "copy.MP4").string()});
  verifier.writer_ended();
  for (int i = 0; i < 1000 && !hashing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(verifier.cancel().empty());  // the file being hashed is reported through the callback
  verifier.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(seen, std::vector<VerifyOutcome::Kind>{VerifyOutcome::Kind::kStopped});
}

}  // namespace
}  // namespace quorvel
