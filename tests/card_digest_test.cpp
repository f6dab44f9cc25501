// Verification from rsync's own read of the card, on real exFAT card images:
// the card is read once, and the copy is checked against what rsync read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "card_image.h"
#include "gate.h"
#include "config/config.h"
#include "core/copier.h"
#include "core/rsync_check.h"
#include "run_records.h"
#include "test_support.h"
#include "utils/process_run.h"
#include "utils/program_on_path.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::logged;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What md5sum prints for a file (after the "\\" it puts first for a name
// that holds a backslash).
std::string md5sum(const fs::path& file) {
  ProcessResult r = run_process({"md5sum", "--", file.string()}, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_status, 0) << r.output << r.error;
  return r.output.substr(r.output.rfind('\\', 0) == 0 ? 1 : 0, 32);
}

// Bytes read from a card's device so far.
int64_t card_bytes_read(const CardImage& card) {
  std::ifstream in("/sys/block/" + fs::path(card.loop_device()).filename().string() + "/stat");
  int64_t reads = 0, merged = 0, sectors = 0;
  in >> reads >> merged >> sectors;
  return sectors * 512;
}

RsyncDigests digests_of_rsync_on_path() {
  RsyncDigests digests;
  EXPECT_EQ(check_rsync(nullptr, std::chrono::seconds(30), &digests), std::nullopt);
  return digests;
}

// The same rsync asked for MD5 sums, as one built without xxHash would be.
RsyncDigests md5_digests_of_rsync_on_path() {
  RsyncDigests digests = digests_of_rsync_on_path();
  digests.xxh128 = false;
  return digests;
}

// What xxhsum prints for a file: rsync's xxh128 sum.
std::string xxhsum(const fs::path& file) {
  ProcessResult r = run_process({"xxhsum", "-q", "-H2", "--", file.string()}, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_status, 0) << r.output << r.error;
  return r.output.substr(r.output.rfind('\\', 0) == 0 ? 1 : 0, 32);
}

class CardDigestTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::drain_bus(); }
  void TearDown() override { testing::drain_bus(); }

  // Writes the files onto the card, then mounts it anew, so that nothing of
  // them is left in a cache and every read of them counts.
  std::vector<std::string> put_on_card(CardImage& card, const std::vector<std::string>& names, size_t size) {
    std::vector<std::string> list;
    for (size_t i = 0; i < names.size(); ++i) {
      write_file(card.mount_point() / names[i], random_bytes(size, static_cast<unsigned>(i + 1)));
      list.push_back((card.mount_point() / names[i]).string());
    }
    card.unmount();
    card.mount();
    return list;
  }

  std::unique_ptr<Copier> copier(bool reread, const RsyncDigests& digests) {
    RunSettings settings = testing::settings_now();
    settings.verify_card_reread = reread;
    auto made = std::make_unique<Copier>("CARD", settings, testing::recorded_events());
    made->use_rsync_digests(digests);
    return made;
  }

  TempDir dir_;
  fs::path target_ = dir_ / "20260212_raw" / "S";
};

// Whichever sum rsync gives (its xxh128, or MD5 where it has no xxHash),
// each file's digest for the manifests is what md5sum gives for the card
// file, for names that blanks, "#", quotes and look-alikes of other lines
// make hard to split off its line, and the card is read once: the
// verification never reads it.
TEST_F(CardDigestTest, EachCopyIsCheckedAgainstRsyncsSumAndTheCardIsReadOnce) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVDIGEST", 64);
  const std::vector<std::string> names = {"DCIM/100CANON/a b.JPG", "DCIM/#1 Ceremony/IMG#2.CR3",
                                          "DCIM/100CANON/it's 'q'.JPG", " lead.JPG",
                                          "DCIM/xfr#1, to-chk=0.JPG", "DCIM/100CANON/中文 照片.JPG"};
  const size_t size = 4 << 20;
  const std::vector<std::string> list = put_on_card(card, names, size);
  std::vector<std::string> card_md5s;
  for (const auto& name : names) card_md5s.push_back(md5sum(card.mount_point() / name));
  ASSERT_EQ(digests_of_rsync_on_path().algo(), "xxh128") << "Debian's rsync sums with xxh128";
  for (const RsyncDigests& digests : {digests_of_rsync_on_path(), md5_digests_of_rsync_on_path()}) {
    SCOPED_TRACE(digests.algo());
    card.unmount();  // nothing of the card in a cache
    card.mount();
    const fs::path target = dir_ / digests.algo() / "S";
    const int64_t before = card_bytes_read(card);
    auto c = copier(false, digests);
    std::atomic<int> card_reads{0};
    c->set_before_card_read_hook([&](const std::string&) { ++card_reads; });
    const CopyResult result = c->copy_files_from_list(card.mount_point().string(), target.string(), list, "C", "photo");
    const int64_t read = card_bytes_read(card) - before;

    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.files.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(result.files[i].state, CopiedFile::State::kCopied);
      EXPECT_EQ(result.files[i].digest, card_md5s[i]);
      EXPECT_EQ(read_file(target / names[i]), read_file(card.mount_point() / names[i]));
    }
    EXPECT_EQ(card_reads, 0);
    const int64_t data = static_cast<int64_t>(names.size() * size);
    // The driver reads a few MB of its own beside the files.
    EXPECT_GE(read, data);
    EXPECT_LT(read, data + data / 2) << "the card was read more than once";
    EXPECT_FALSE(logged(testing::take_log_records(), "INFO", "重新讀取卡片"));
  }
}

// After rsync has ended, the row tells the check of the copies left: the
// share of the list's bytes checked (a copy proven before the copy counts)
// growing to all of them, and the check's own speed.
TEST_F(CardDigestTest, TheRowTellsTheCheckLeftAfterRsyncHasEnded) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVCHECKING", 96);
  // The long file sorts first: its copy's check is held, and every later
  // copy waits behind it.
  const std::vector<std::string> names = {"DCIM/100CANON/A_LONG.MP4", "DCIM/100CANON/B_PRESENT.JPG",
                                          "DCIM/100CANON/C_1.JPG", "DCIM/100CANON/C_2.JPG"};
  const std::vector<size_t> sizes = {40 << 20, 2 << 20, 1 << 20, 3 << 20};
  std::vector<std::string> list;
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(card.mount_point() / names[i], random_bytes(sizes[i], static_cast<unsigned>(i + 1)));
    list.push_back((card.mount_point() / names[i]).string());
  }
  const int64_t total = (40 << 20) + (2 << 20) + (1 << 20) + (3 << 20);
  for (const bool reread : {false, true}) {
    SCOPED_TRACE(reread ? "card read again" : "rsync's digest");
    const fs::path target = dir_ / (reread ? "reread" : "once") / "S";
    write_file(target / names[1], read_file(card.mount_point() / names[1]));
    auto c = copier(reread, digests_of_rsync_on_path());
    testing::Gate rsync_ended;
    c->set_before_verify_hook([&](const std::string& copy) {
      if (copy.find("A_LONG") != std::string::npos) EXPECT_TRUE(rsync_ended.wait());
    });
    PendingCopy pending = c->start_copy(card.mount_point().string(), target.string(), list, "C", "photo");
    testing::recorded_events().take_tasks();
    pending.show_checking();
    rsync_ended.open();
    const CopyResult result = pending.finish();
    ASSERT_TRUE(result.ok()) << result.error;

    const std::vector<testing::TaskRecord> told = testing::recorded_events().take_tasks();
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front().checked_photos, 2 << 20);  // only the copy found in place is checked yet
    int64_t checked = 0;
    for (const testing::TaskRecord& t : told) {
      EXPECT_EQ(t.status_text, "正在驗證中...");
      ASSERT_TRUE(t.checked_photos.has_value());
      EXPECT_GE(*t.checked_photos, checked);
      checked = *t.checked_photos;
    }
    EXPECT_EQ(checked, total);
    EXPECT_NE(told.back().speed, "0 B/s");
  }
}

// Names exFAT cannot hold: bytes that are not UTF-8 (rsync prints them
// escaped), double quotes, tabs (rsync prints them as they are), a trailing
// blank. A folder stands in for the card.
TEST_F(CardDigestTest, RsyncsDigestForANameThatIsNotUtf8) {
  TempDir source;
  const std::vector<std::string> names = {"DCIM/x\xff\xfey.CR3", "DCIM/a\\#123.JPG", "DCIM/q\"uo\"te.JPG",
                                          "DCIM/tab\there.JPG", "DCIM/trail .JPG"};
  std::vector<std::string> list;
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(source / names[i], random_bytes(100000, static_cast<unsigned>(i + 7)));
    list.push_back((source / names[i]).string());
  }
  auto c = copier(false, digests_of_rsync_on_path());
  std::atomic<int> card_reads{0};
  c->set_before_card_read_hook([&](const std::string&) { ++card_reads; });
  const CopyResult result = c->copy_files_from_list(source.path().string(), target_.string(), list, "C", "photo");
  ASSERT_TRUE(result.ok()) << result.error;
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(result.files[i].digest, md5sum(source / names[i]));
  EXPECT_EQ(card_reads, 0);
}

// A copy that changes on the target after rsync wrote it is caught against
// rsync's sum of the card, never placed, and the card is still read once.
// The ERROR gives the two sums, named when they are not MD5s.
TEST_F(CardDigestTest, ACopyChangedBeforeItIsCheckedIsCaughtAndNotPlaced) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVALTERED", 48);
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.CR3",
                                          "DCIM/100CANON/IMG_0003.CR3"};
  const size_t size = 4 << 20;
  const std::vector<std::string> list = put_on_card(card, names, size);
  const fs::path altered_card_file = card.mount_point() / names[1];
  const struct {
    RsyncDigests digests;
    std::string source;  // as the ERROR gives the card's sum
  } cases[] = {
      {digests_of_rsync_on_path(), "xxh128:" + xxhsum(altered_card_file)},
      {md5_digests_of_rsync_on_path(), md5sum(altered_card_file)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    card.unmount();  // the looks above must not count
    card.mount();
    const fs::path target = dir_ / c.digests.algo() / "S";
    const int64_t before = card_bytes_read(card);
    auto copier_of_case = copier(false, c.digests);
    std::atomic<int> altered{0};
    copier_of_case->set_before_verify_hook([&](const std::string& copy) {
      if (copy.find("IMG_0002") == std::string::npos) return;
      std::string bytes = read_file(copy);
      bytes[1 << 20] ^= 0x5a;
      write_file(copy, bytes);
      ++altered;
    });
    const CopyResult result =
        copier_of_case->copy_files_from_list(card.mount_point().string(), target.string(), list, "C", "photo");
    const int64_t read = card_bytes_read(card) - before;
    const auto logs = testing::take_log_records();

    EXPECT_EQ(altered, 1);
    EXPECT_EQ(result.status, CopyResult::Status::kFailed);
    EXPECT_EQ(result.mismatched_files, std::vector<std::string>{names[1]});
    EXPECT_FALSE(fs::exists(target / names[1]));
    EXPECT_TRUE(fs::exists(target / names[0]));
    EXPECT_TRUE(fs::exists(target / names[2]));
    EXPECT_TRUE(logged(logs, "ERROR", "校驗失敗！檔案可能損壞: IMG_0002.CR3 (Source: " + c.source + ", Target: "));
    const int64_t data = static_cast<int64_t>(names.size() * size);
    // The driver reads a few MB of its own beside the files.
    EXPECT_GE(read, data);
    EXPECT_LT(read, data + data / 2) << "the card was read more than once";
  }
}

// A video is written back and digested while rsync writes it: its digest
// for the manifests is still the card file's MD5, the card is still read
// once, and a copy changed after rsync wrote it is still caught by the read
// of its medium.
TEST_F(CardDigestTest, AVideoFollowedWhileRsyncWritesItIsStillCheckedOnItsMedium) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVFOLLOW", 160);
  const std::vector<std::string> names = {"PRIVATE/M4ROOT/CLIP/C0001.MP4"};
  const size_t size = size_t(80) << 20;
  const std::vector<std::string> list = put_on_card(card, names, size);
  const fs::path card_file = card.mount_point() / names[0];
  const std::string card_md5 = md5sum(card_file), card_xxh = xxhsum(card_file);
  for (const bool altered : {false, true}) {
    SCOPED_TRACE(altered ? "changed after rsync wrote it" : "as rsync wrote it");
    card.unmount();  // the looks above must not count
    card.mount();
    const fs::path target = dir_ / (altered ? "altered" : "intact") / "S";
    const int64_t before = card_bytes_read(card);
    auto c = copier(false, digests_of_rsync_on_path());
    c->set_before_verify_hook([&](const std::string& copy) {
      if (!altered) return;
      std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(size / 2));
      f.write("changed", 7);
    });
    const CopyResult result =
        c->copy_files_from_list(card.mount_point().string(), target.string(), list, "C", "video");
    const int64_t read = card_bytes_read(card) - before;
    const auto logs = testing::take_log_records();

    EXPECT_GE(read, static_cast<int64_t>(size));
    EXPECT_LT(read, static_cast<int64_t>(size + size / 2)) << "the card was read more than once";
    ASSERT_EQ(result.files.size(), 1u);
    if (altered) {
      EXPECT_EQ(result.mismatched_files, names);
      EXPECT_FALSE(fs::exists(target / names[0]));
      EXPECT_TRUE(logged(logs, "ERROR",
                         "校驗失敗！檔案可能損壞: C0001.MP4 (Source: xxh128:" + card_xxh + ", Target: "));
    } else {
      EXPECT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(result.files[0].digest, card_md5);
      EXPECT_EQ(read_file(target / names[0]), read_file(card_file));
    }
  }
}

// rsync's digest is of the bytes it read: a card file written to while it
// was copied gives a torn copy that matches it. A card file that is no
// longer the one planned (its time moved, its size changed) fails instead of
// being placed as verified.
TEST_F(CardDigestTest, ACardFileWrittenToDuringItsCopyIsNotPlaced) {
  // A plain folder stands in for the card: a FUSE card's driver may show the
  // old times for up to a second after a write (its attribute cache).
  const fs::path card = dir_ / "card";
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.CR3"};
  std::vector<std::string> list;
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(card / names[i], random_bytes(1 << 20, static_cast<unsigned>(i + 1)));
    list.push_back((card / names[i]).string());
  }
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"rewritten in place, its time put back",
       [](const fs::path& f) {
         const auto planned_time = fs::last_write_time(f);
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(1000);
         out.write("changed", 7);
         out.close();
         fs::last_write_time(f, planned_time);
       }},
      {"grown", [](const fs::path& f) { std::ofstream(f, std::ios::app | std::ios::binary) << "more bytes"; }},
  };
  for (const Case& c : cases) {
    fs::remove_all(target_);
    auto copier_of_case = copier(false, digests_of_rsync_on_path());
    copier_of_case->set_before_verify_hook([&](const std::string& copy) {
      if (copy.find("IMG_0002") != std::string::npos) c.change(card / names[1]);
    });
    const CopyResult result =
        copier_of_case->copy_files_from_list(card.string(), target_.string(), list, "C", "photo");
    const auto logs = testing::take_log_records();
    EXPECT_EQ(result.status, CopyResult::Status::kFailed) << c.what;
    EXPECT_EQ(result.mismatched_files, std::vector<std::string>{names[1]}) << c.what;
    EXPECT_FALSE(fs::exists(target_ / names[1])) << c.what;
    EXPECT_TRUE(fs::exists(target_ / names[0])) << c.what;
    EXPECT_TRUE(logged(logs, "ERROR", "卡片上的檔案在複製期間被改寫，複本未採用，此檔未備份: IMG_0002.CR3")) << c.what;
  }
}

// With the card read again, all three digests must agree: a second read of
// the card that differs from rsync's fails the file even though the copy
// matches rsync's read.
TEST_F(CardDigestTest, ReadingTheCardAgainReadsItTwiceAndComparesAllThree) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVREREAD", 48);
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.CR3",
                                          "DCIM/100CANON/IMG_0003.CR3"};
  const size_t size = 4 << 20;
  const std::vector<std::string> list = put_on_card(card, names, size);
  const int64_t before = card_bytes_read(card);
  auto c = copier(true, digests_of_rsync_on_path());
  std::atomic<int> card_reads{0};
  c->set_before_card_read_hook([&](const std::string&) { ++card_reads; });
  const CopyResult result = c->copy_files_from_list(card.mount_point().string(), target_.string(), list, "C", "photo");
  const int64_t read = card_bytes_read(card) - before;
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(card_reads, 3);
  const int64_t data = static_cast<int64_t>(names.size() * size);
  EXPECT_GE(read, 2 * data);

  // A reader that gives other bytes on the second read.
  TempDir other;
  const fs::path target = other / "S";
  auto flaky = copier(true, digests_of_rsync_on_path());
  flaky->set_before_card_read_hook([](const std::string& path) {
    if (path.find("IMG_0003") == std::string::npos) return;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x01');
    f.seekp(101);
    f.put('\x02');
  });
  const CopyResult failed = flaky->copy_files_from_list(card.mount_point().string(), target.string(), list, "C", "photo");
  EXPECT_EQ(failed.mismatched_files, std::vector<std::string>{names[2]});
  EXPECT_FALSE(fs::exists(target / names[2]));
  EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "校驗失敗！檔案可能損壞: IMG_0003.CR3 (Source: "));
}

// A card whose driver reads it through a cache nobody can drop here (its
// device, as the mount table names it, cannot be opened: a device node that
// is gone stands in for one the user may not open): the second read would
// read the cache, so it is not made, and the card is checked by rsync's
// digest, with one WARNING for the card.
TEST_F(CardDigestTest, ACardWhoseCacheCannotBeBypassedIsCheckedByRsyncsDigestWithAWarning) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVNOBYPASS", 32);
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG"};
  for (size_t i = 0; i < names.size(); ++i)
    write_file(card.mount_point() / names[i], random_bytes(300000, static_cast<unsigned>(i + 3)));
  card.unmount();
  fs::create_directories(card.mount_point());
  ProcessResult loop = run_process({"losetup", "-f", "--show", card.image().string()}, std::chrono::seconds(30));
  ASSERT_EQ(loop.exit_status, 0) << loop.error;
  struct stat device {};
  ASSERT_EQ(::stat(loop.output.substr(0, loop.output.find('\n')).c_str(), &device), 0);
  TempDir nodes;
  const fs::path node = nodes / "card";
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0);
  ProcessResult mounted = run_process({"mount.exfat-fuse", node.string(), card.mount_point().string()},
                                      std::chrono::seconds(30));
  fs::remove(node);
  ASSERT_EQ(mounted.exit_status, 0) << mounted.output << mounted.error;
  std::vector<std::string> list;
  for (const auto& name : names) list.push_back((card.mount_point() / name).string());
  auto c = copier(true, digests_of_rsync_on_path());
  std::atomic<int> card_reads{0};
  c->set_before_card_read_hook([&](const std::string&) { ++card_reads; });
  const CopyResult result = c->copy_files_from_list(card.mount_point().string(), target_.string(), list, "C", "photo");
  const auto logs = testing::take_log_records();
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(card_reads, 0);
  const std::string warning = "無法繞過快取重新讀取卡片 " + card.mount_point().string() + "，此卡以傳輸時的校驗值核對";
  int warnings = 0;
  for (const auto& r : logs) warnings += r.level == "WARNING" && r.message == warning;
  EXPECT_EQ(warnings, 1);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(result.files[i].digest, md5sum(card.mount_point() / names[i]));
}

// rsync sends a file again when its receiver's own check of it failed, and
// prints its lines again: the file is checked once, its copy placed and
// verified, and no check of the second sending fails the placed copy. (A
// stand-in repeats the first file's lines after the real rsync's.)
TEST_F(CardDigestTest, AFileRsyncSendsAgainIsCheckedOnce) {
  TempDir source;
  const std::vector<std::string> names = {"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG"};
  std::vector<std::string> list;
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(source / names[i], random_bytes(300000, static_cast<unsigned>(i + 11)));
    list.push_back((source / names[i]).string());
  }
  const char* path = std::getenv("PATH");
  const std::optional<fs::path> real = program_on_path("rsync", path ? path : "/usr/bin:/bin");
  ASSERT_TRUE(real);
  TempDir bin;
  const fs::path said = bin / "said";
  write_file(bin / "rsync",
             "#!/bin/bash\nset -o pipefail\n"
             "if [ \"$1\" = --version ]; then exec '" + real->string() + "' --version; fi\n"
             "'" + real->string() + "' \"$@\" | tee '" + said.string() + "' || exit\n"
             "awk 'NR==FNR { if (!n && $0 ~ /^\\/[0-9a-f]+ /) n = substr($0, 35); next }\n"
             "     $0 == n { p = 1 } p { print } p && $0 ~ /^\\/[0-9a-f]+ / { exit }' '" +
                 said.string() + "' '" + said.string() + "'\n");
  fs::permissions(bin / "rsync", fs::perms::owner_all);
  testing::ScopedEnv on_path("PATH", bin.path().string() + ":" + (path ? path : ""));

  auto c = copier(false, digests_of_rsync_on_path());
  const CopyResult result = c->copy_files_from_list(source.path().string(), target_.string(), list, "C", "photo");
  const auto logs = testing::take_log_records();
  ASSERT_TRUE(result.ok()) << result.error;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(result.files[i].state, CopiedFile::State::kCopied) << names[i];
    EXPECT_EQ(result.files[i].digest, md5sum(source / names[i]));
  }
  EXPECT_TRUE(logged(logs, "DEBUG", "rsync 再次傳送: DCIM/IMG_0001.JPG"));
  EXPECT_FALSE(logged(logs, "ERROR", ""));
}

// An rsync that prints no digest (a stand-in that drops those lines), or one
// of zeros (rsync's word for a sum it never computed, as when its read of the
// card failed): each card file is read again for its digest, as before. Only
// an rsync without digests is worth one INFO line for the run.
TEST_F(CardDigestTest, AnRsyncThatPrintsNoDigestFallsBackToReadingTheCardAgain) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVNODIGEST", 32);
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG"};
  const std::vector<std::string> list = put_on_card(card, names, 200000);
  const char* path = std::getenv("PATH");
  const std::optional<fs::path> real = program_on_path("rsync", path ? path : "/usr/bin:/bin");
  ASSERT_TRUE(real);
  const struct {
    const char* what;
    const char* filter;
    int infos;
  } stand_ins[] = {
      {"no digest lines", "grep --line-buffered -v '^/'", 1},
      {"digests of zeros", "sed -u 's#^/[0-9a-f]*#/00000000000000000000000000000000#'", 0},
  };
  for (const auto& stand_in : stand_ins) {
    SCOPED_TRACE(stand_in.what);
    TempDir bin;
    write_file(bin / "rsync",
               "#!/bin/bash\nset -o pipefail\n"
               "if [ \"$1\" = --version ]; then exec '" + real->string() + "' --version; fi\n"
               "'" + real->string() + "' \"$@\" | " + stand_in.filter + "\n");
    fs::permissions(bin / "rsync", fs::perms::owner_all);
    testing::ScopedEnv on_path("PATH", bin.path().string() + ":" + (path ? path : ""));
    TempDir target;

    auto c = copier(false, digests_of_rsync_on_path());
    ASSERT_TRUE(c->rsync_digests().printed);  // it claims to print them
    std::atomic<int> card_reads{0};
    c->set_before_card_read_hook([&](const std::string&) { ++card_reads; });
    for (const auto& name : names) {
      const CopyResult result = c->copy_files_from_list(card.mount_point().string(), (target.path() / "20260212_raw" / "S").string(),
                                                       {(card.mount_point() / name).string()}, "C", "photo");
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(result.files[0].digest, md5sum(card.mount_point() / name));
    }
    EXPECT_EQ(card_reads, 2);
    int infos = 0;
    for (const auto& r : testing::take_log_records())
      infos += r.level == "INFO" && r.message.find("重新讀取卡片") != std::string::npos;
    EXPECT_EQ(infos, stand_in.infos);
  }
}

}  // namespace
}  // namespace quorvel
