// The verification pipeline on its own, without rsync.

#include "core/copy_verifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "gate.h"
#include "test_support.h"
#include "utils/integrity_manager.h"

namespace quorvel {
namespace {

using testing::Gate;
using testing::TempDir;
using testing::write_file;

TEST(CopyVerifierTest, StopListsTheFileStillWaitingToLand) {
  TempDir dir;
  write_file(dir / "card.JPG", "photo");
  write_file(dir / "landed.JPG", "photo");
  std::filesystem::last_write_time(dir / "landed.JPG", std::filesystem::last_write_time(dir / "card.JPG"));
  std::atomic<int> results{0};
  Gate first_reported;
  CopyVerifier verifier("md5", [&](const VerifyJob& job, const VerifyOutcome&) {
    if (job.relative_name == "DCIM/IMG_0.JPG") return first_reported.open();
    ++results;
  });
  // The first copy lands and is reported once its batch's wait is over; by
  // then the landing thread holds the second, whose copy never lands while
  // rsync runs.
  verifier.submit(VerifyJob{"DCIM/IMG_0.JPG", "DCIM/IMG_0.JPG", (dir / "card.JPG").string(),
                            (dir / "landed.JPG").string()});
  verifier.submit(VerifyJob{"DCIM/IMG_1.JPG", "DCIM/IMG_1.JPG", (dir / "card.JPG").string(),
                            (dir / "never.JPG").string()});
  ASSERT_TRUE(first_reported.wait());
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
      "md5", [&](const VerifyJob& job, const VerifyOutcome& outcome) {
        seen.emplace_back(job.relative_name, outcome.kind);
      });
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

// rsync names a file complete a moment before its receiver renames the copy
// into place, with the card file's time set last: the verifier waits for
// that, and does not need rsync to end first. A copy already there goes
// first; once it is on its way to its digest (the hook), the landing thread
// has looked for the next copy and not found it, and only then does that
// copy land; the one after it, whole but not yet with the card file's
// time, gets its time only once the copy before it is on its way.
TEST(CopyVerifierTest, CopiesThatLandLateAreWaitedForWhileTheWriterRuns) {
  TempDir dir;
  const std::filesystem::path card = dir / "card", copies = dir / "copies";
  write_file(card / "IMG_0.JPG", "photo there from the start");
  write_file(card / "IMG_1.JPG", "first photo");
  write_file(card / "IMG_2.JPG", "second photo");
  write_file(copies / "IMG_0.JPG", "photo there from the start");
  std::filesystem::last_write_time(copies / "IMG_0.JPG", std::filesystem::last_write_time(card / "IMG_0.JPG"));
  auto land = [&](const char* name, const std::string& bytes, std::chrono::hours off) {
    write_file(copies / name, bytes);
    std::filesystem::last_write_time(copies / name, std::filesystem::last_write_time(card / name) - off);
  };
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::pair<std::string, VerifyOutcome::Kind>> seen;
  auto before_hash = [&](const std::string& copy) {
    const std::string name = std::filesystem::path(copy).filename().string();
    if (name == "IMG_0.JPG") {
      land("IMG_1.JPG", "first photo", std::chrono::hours(0));  // arrives only now
      // Of the right size, but not yet with the card file's time: not yet whole.
      land("IMG_2.JPG", "SECOND PHOTO", std::chrono::hours(1));
    } else if (name == "IMG_1.JPG") {
      land("IMG_2.JPG", "second photo", std::chrono::hours(0));
    }
  };
  CopyVerifier verifier(
      "md5",
      [&](const VerifyJob& job, const VerifyOutcome& outcome) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.emplace_back(job.relative_name, outcome.kind);
        done.notify_all();
      },
      CopyVerifier::Hooks{.before_hash = before_hash});
  for (const char* name : {"IMG_0.JPG", "IMG_1.JPG", "IMG_2.JPG"}) {
    const auto size = static_cast<int64_t>(std::filesystem::file_size(card / name));
    struct stat st {};
    ASSERT_EQ(::stat((card / name).c_str(), &st), 0);
    verifier.submit(
        VerifyJob{name, name, (card / name).string(), (copies / name).string(), true, size, st.st_mtime});
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 3; }));
  }
  verifier.writer_ended();
  verifier.finish();
  using Kind = VerifyOutcome::Kind;
  const std::vector<std::pair<std::string, Kind>> expected = {
      {"IMG_0.JPG", Kind::kVerified}, {"IMG_1.JPG", Kind::kVerified}, {"IMG_2.JPG", Kind::kVerified}};
  EXPECT_EQ(seen, expected);
}

// The check's share for the task row: bytes are counted as they are read
// (a long file shows its way through), a file counts as far as the slower
// of the sides its check reads, and a file whose check failed counts whole.
TEST(CopyVerifierTest, TellsTheBytesCheckedAsTheyAreRead) {
  TempDir dir;
  const int64_t big = (int64_t(11) << 20) / 2;  // five and a half reads
  write_file(dir / "big", std::string(static_cast<size_t>(big), 'b'));
  write_file(dir / "small", std::string(100, 's'));
  for (const bool card_read : {false, true}) {
    SCOPED_TRACE(card_read ? "card read again" : "copy read only");
    std::mutex mutex;
    std::vector<int64_t> told;
    CopyVerifier verifier("md5", [](const VerifyJob&, const VerifyOutcome&) {}, CopyVerifier::Hooks{});
    verifier.set_checked_listener([&](int64_t bytes) {
      std::lock_guard<std::mutex> guard(mutex);
      told.push_back(bytes);
    });
    auto job = [&](const std::string& name, int64_t size, bool check = true) {
      VerifyJob j{name, name, (dir / "big").string(), (dir / name).string(), check, size};
      if (!card_read) j.card_digest = "rsync's";
      return j;
    };
    verifier.submit(job("big", big));
    verifier.submit(job("small", 100));
    verifier.submit(job("gone", 300));            // the copy is missing: checked, and failed
    verifier.submit(job("small", 100, false));    // checksums off: nothing to check
    verifier.writer_ended();
    verifier.finish();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(*std::max_element(told.begin(), told.end()), big + 100 + 300);
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](int64_t b) { return b > 0 && b < big; }));
  }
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
  Gate hashing;
  std::vector<VerifyOutcome::Kind> seen;
  CopyVerifier verifier("md5", [&](const VerifyJob&, const VerifyOutcome& outcome) { seen.push_back(outcome.kind); },
                        {.before_copy_read = [&](const std::string&) { hashing.open(); }});
  verifier.submit(
      VerifyJob{"CLIP.MP4", "CLIP.MP4", (dir / "card.MP4").string(), (dir / "copy.MP4").string()});
  verifier.writer_ended();
  ASSERT_TRUE(hashing.wait());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(verifier.cancel().empty());  // the file being hashed is reported through the callback
  verifier.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(seen, std::vector<VerifyOutcome::Kind>{VerifyOutcome::Kind::kStopped});
}

// A large copy is digested while rsync writes it, but that read's MD5 goes
// into the manifests only where the bytes it read were the card's as rsync
// summed them: followed bytes that were not (rsync wrote the copy again)
// leave the MD5 to the read of the medium, and a copy changed after it was
// followed is still caught there.
TEST(CopyVerifierTest, AnEarlyDigestServesOnlyWhereItsBytesWereTheCards) {
  TempDir dir;
  const size_t size = size_t(5) << 20;
  const std::string card_bytes = testing::random_bytes(size, 1);
  std::string other_bytes = card_bytes;
  other_bytes[size / 2] ^= 0x5a;
  write_file(dir / "card.CR3", card_bytes);
  write_file(dir / "other", other_bytes);
  const std::string card_xxh = *IntegrityManager::calculate_hash((dir / "card.CR3").string(), kXxh128);
  const std::string card_md5 = *IntegrityManager::calculate_hash((dir / "card.CR3").string(), "md5");
  const struct {
    const char* name;
    const std::string& followed;  // what the copy held while it was followed
    const std::string& checked;   // what it holds when it is checked
    VerifyOutcome::Kind kind;
  } cases[] = {
      {"the card's bytes throughout", card_bytes, card_bytes, VerifyOutcome::Kind::kVerified},
      {"written again after it was followed", other_bytes, card_bytes, VerifyOutcome::Kind::kVerified},
      {"changed after it was followed", card_bytes, other_bytes, VerifyOutcome::Kind::kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path copy = dir / "staging" / c.name / "IMG_0001.CR3";
    write_file(copy, c.followed);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(dir / "card.CR3"));
    struct stat card {};
    ASSERT_EQ(::stat((dir / "card.CR3").c_str(), &card), 0);
    std::vector<VerifyOutcome> seen;
    CopyVerifier verifier(
        "md5", [&](const VerifyJob&, const VerifyOutcome& outcome) { seen.push_back(outcome); },
        {.before_hash = [&](const std::string& path) {
          // The follower is done with the copy by now.
          const auto time = std::filesystem::last_write_time(path);
          write_file(path, c.checked);
          std::filesystem::last_write_time(path, time);
        }});
    verifier.follow("IMG_0001.CR3", copy.string(), static_cast<int64_t>(size), kXxh128);
    VerifyJob job{"IMG_0001.CR3", "IMG_0001.CR3", (dir / "card.CR3").string(), copy.string(),
                  true, static_cast<int64_t>(size), card.st_mtime,
                  int64_t(card.st_ctim.tv_sec) * 1000000000 + card.st_ctim.tv_nsec};
    job.card_digest = card_xxh;
    job.card_digest_algo = kXxh128;
    verifier.submit(job);
    verifier.writer_ended();
    verifier.finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, c.kind);
    if (c.kind == VerifyOutcome::Kind::kVerified) {
      EXPECT_EQ(seen[0].digest, card_md5);
    }
  }
}

// rsync may name a file and never write it (it could not read it from the
// card): following it must not hold up the check of the copies after it
// until rsync ends, and a stop ends the following at once.
TEST(CopyVerifierTest, AFollowedCopyThatNeverComesHoldsNothingUp) {
  TempDir dir;
  const std::string bytes = testing::random_bytes(size_t(5) << 20, 2);
  write_file(dir / "card.CR3", bytes);
  write_file(dir / "staging" / "IMG_0002.CR3", bytes);
  std::filesystem::last_write_time(dir / "staging" / "IMG_0002.CR3",
                                   std::filesystem::last_write_time(dir / "card.CR3"));
  Gate reported;
  std::vector<std::pair<std::string, VerifyOutcome::Kind>> seen;
  CopyVerifier verifier("md5", [&](const VerifyJob& job, const VerifyOutcome& outcome) {
    seen.emplace_back(job.relative_name, outcome.kind);
    reported.open();
  });
  const auto size = static_cast<int64_t>(bytes.size());
  verifier.follow("IMG_0001.CR3", (dir / "staging" / "IMG_0001.CR3").string(), size, kXxh128);
  verifier.follow("IMG_0002.CR3", (dir / "staging" / "IMG_0002.CR3").string(), size, kXxh128);
  struct stat card {};
  ASSERT_EQ(::stat((dir / "card.CR3").c_str(), &card), 0);
  verifier.submit(VerifyJob{"IMG_0002.CR3", "IMG_0002.CR3", (dir / "card.CR3").string(),
                            (dir / "staging" / "IMG_0002.CR3").string(), true, size, card.st_mtime,
                            int64_t(card.st_ctim.tv_sec) * 1000000000 + card.st_ctim.tv_nsec});
  ASSERT_TRUE(reported.wait());  // while "rsync" still runs
  verifier.follow("IMG_0003.CR3", (dir / "staging" / "IMG_0003.CR3").string(), size, kXxh128);
  const auto start = std::chrono::steady_clock::now();
  verifier.cancel();
  verifier.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const std::vector<std::pair<std::string, VerifyOutcome::Kind>> expected = {
      {"IMG_0002.CR3", VerifyOutcome::Kind::kVerified}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quorvel
