// The transfer from real exFAT card images: what a new user's card meets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "card_image.h"
#include "config/config.h"
#include "core/copier.h"
#include "utils/process_tree.h"
#include "run_records.h"
#include "test_support.h"
#include "utils/file_utils.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CardImage;
using testing::flip_a_bit;
using testing::logged;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;
using testing::hidden_entries;
using testing::write_file;

// The name below the target of a copy being verified in the staging folder.
std::string below_target(const std::string& copy) {
  const size_t at = copy.find("/.quorvel-incoming-");
  return at == std::string::npos ? copy : copy.substr(copy.find('/', at + 1) + 1);
}

std::vector<std::string> listed(const CardImage& card, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back((card.mount_point() / name).string());
  return paths;
}

class CardTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    saved_options_ = config.RSYNC_OPTIONS.get();
  }
  void TearDown() override {
    config.RSYNC_OPTIONS.set(saved_options_);
    testing::drain_bus();
  }
  TempDir dir_;
  fs::path target_ = dir_ / "20260212_raw" / "S";
  StringList saved_options_;
};

// rsync reads list lines that begin with "#" or ";" as comments, and its
// default filter drops names that begin with ".": what is selected and what
// rsync copies must agree, and a listed file rsync never copied fails.
TEST_F(CardTransferTest, EveryListedFileIsCopiedOrNamedAsMissing) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVLISTED");
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.JPG", "#1 Ceremony/IMG_0100.JPG",
                                          ";old/IMG_0200.CR3"};
  for (size_t i = 0; i < names.size(); ++i) write_file(card.mount_point() / names[i], random_bytes(5000, i));
  write_file(card.mount_point() / "DCIM/100CANON/.IMG_0002.JPG", "hidden");

  std::vector<std::string> selected = find_files_to_copy(card.mount_point().string(), "", {".cr3", ".jpg"});
  std::sort(selected.begin(), selected.end());
  std::vector<std::string> expected = listed(card, names);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(selected, expected);

  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(card.mount_point().string(), target_.string(), selected,
                                                  "QVLISTED", "photo");
  EXPECT_TRUE(result.ok()) << result.error;
  for (const auto& name : names) EXPECT_EQ(read_file(target_ / name), read_file(card.mount_point() / name)) << name;

  // A caller that lists the hidden file anyway learns that it did not arrive.
  CopyResult hidden = copier.copy_files_from_list(
      card.mount_point().string(), target_.string(), listed(card, {"DCIM/100CANON/.IMG_0002.JPG"}), "QVLISTED",
      "photo");
  EXPECT_EQ(hidden.status, CopyResult::Status::kFailed);
  EXPECT_EQ(hidden.failed_files(), std::vector<std::string>{"DCIM/100CANON/.IMG_0002.JPG"});
  EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "未能完成備份的檔案 (QVLISTED): 1 個"));
}

// Camera numbers restart after the card is erased, and a second body's
// clock may be behind: a different photo of the same name is copied beside
// the one backed up before, which is never replaced.
TEST_F(CardTransferTest, DifferentPhotoOfTheSameNameIsCopiedBesideTheEarlierOne) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVSAMENAME");
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    std::string card_bytes;
    std::string target_bytes;
    fs::file_time_type target_time;
    const char* copied_as;  // nullptr: already complete, not copied
  } cases[] = {
      {"IMG_0001.JPG", random_bytes(6000, 1), random_bytes(5000, 2), now, "IMG_0001_1.JPG"},
      {"IMG_0002.JPG", random_bytes(6000, 3), random_bytes(6000, 4), now + std::chrono::hours(1),
       "IMG_0002_1.JPG"},  // the copy is newer: rsync --update would have skipped the card's
      {"IMG_0003.JPG", random_bytes(6000, 5), random_bytes(6000, 5), now - std::chrono::hours(5), nullptr},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    const std::string name = std::string("DCIM/100CANON/") + c.name;
    write_file(card.mount_point() / name, c.card_bytes);
    write_file(target_ / name, c.target_bytes);
    fs::last_write_time(target_ / name, c.target_time);
    names.push_back(name);
  }
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result =
      copier.copy_files_from_list(card.mount_point().string(), target_.string(), listed(card, names), "C", "photo");
  EXPECT_TRUE(result.ok()) << result.error;
  auto logs = testing::take_log_records();
  for (const auto& c : cases) {
    const fs::path folder = target_ / "DCIM/100CANON";
    EXPECT_EQ(read_file(folder / c.name), c.target_bytes) << c.name;  // never replaced
    if (c.copied_as) {
      EXPECT_EQ(read_file(folder / c.copied_as), c.card_bytes) << c.name;
      EXPECT_TRUE(logged(logs, "WARNING", (folder / c.name).string() + "，新檔案改存為 " +
                                              (folder / c.copied_as).string()));
    }
  }
  EXPECT_FALSE(fs::exists(target_ / "DCIM/100CANON/IMG_0003_1.JPG"));
  // The next run finds every photo in place and copies nothing again.
  CopyResult again =
      copier.copy_files_from_list(card.mount_point().string(), target_.string(), listed(card, names), "C", "photo");
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.completed_bytes, 0);
  EXPECT_FALSE(fs::exists(target_ / "DCIM/100CANON/IMG_0001_2.JPG"));
}

// A file in the target with the card file's name, size and second is the
// card file's copy only when its bytes are: another photo of the same shoot
// numbering, or an earlier copy that rotted, is named in an ERROR (once, not
// at every later run), and the card's photo is copied beside it; nothing
// there is replaced.
TEST_F(CardTransferTest, ACopyOfTheSameNameSizeAndSecondCountsOnlyWithTheCardsBytes) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVSAMESEC");
  const std::string name = "DCIM/100CANON/IMG_0001.JPG";
  const std::string photo = random_bytes(300000, 11);
  write_file(card.mount_point() / name, photo);
  const struct {
    const char* what;
    bool earlier_run;  // the target's file is this card's copy, later changed in one byte
  } cases[] = {{"another photo of the same name, size and second", false}, {"an earlier copy that rotted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir / "S";
    Copier copier("CARD", testing::settings_now(), testing::recorded_events());
    if (c.earlier_run) {
      ASSERT_TRUE(copier.copy_files_from_list(card.mount_point().string(), target.string(),
                                              listed(card, {name}), "C", "photo").ok());
      flip_a_bit(target / name, 150000);
    } else {
      write_file(target / name, random_bytes(300000, 12));
      fs::last_write_time(target / name, fs::last_write_time(card.mount_point() / name));
    }
    const std::string before = read_file(target / name);
    testing::drain_bus();
    CopyResult result =
        copier.copy_files_from_list(card.mount_point().string(), target.string(), listed(card, {name}), "C", "photo");
    const auto logs = testing::take_log_records();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_TRUE(read_file(target / name) == before);  // never replaced
    EXPECT_TRUE(read_file(target / "DCIM/100CANON/IMG_0001_1.JPG") == photo);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].state, CopiedFile::State::kCopied);
    EXPECT_EQ(result.files[0].placed, "DCIM/100CANON/IMG_0001_1.JPG");
    EXPECT_TRUE(logged(logs, "ERROR", "內容卻不同 (可能已損壞)，未當作備份: " + (target / name).string()));
    EXPECT_TRUE(logged(logs, "WARNING", "新檔案改存為 " + (target / "DCIM/100CANON/IMG_0001_1.JPG").string()));
    // The next run finds the card's photo under the numbered name, and the
    // damaged copy, named once, is not named again.
    const CopyResult again =
        copier.copy_files_from_list(card.mount_point().string(), target.string(), listed(card, {name}), "C", "photo");
    EXPECT_FALSE(logged(testing::take_log_records(), "ERROR", "內容卻不同"));
    EXPECT_TRUE(read_file(target / name) == before);
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(again.completed_bytes, 0);
    ASSERT_EQ(again.files.size(), 1u);
    EXPECT_EQ(again.files[0].state, CopiedFile::State::kComplete);
    EXPECT_EQ(again.files[0].placed, "DCIM/100CANON/IMG_0001_1.JPG");
    EXPECT_EQ(again.files[0].digest, result.files[0].digest);
  }
}

// An exFAT working disk takes IMG_0001.JPG and img_0001.jpg for one name:
// both photos of a card that has them are kept, and the next run finds both.
TEST_F(CardTransferTest, NamesThatDifferOnlyInCaseAreBothKeptOnAnExfatTarget) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage disk("QVCASEDISK");
  TempDir source;  // a card whose file system tells the two names apart
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/img_0001.jpg"};
  std::vector<std::string> list;
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(source / names[i], random_bytes(200000, 20 + i));
    list.push_back((source / names[i]).string());
  }
  const fs::path target = disk.mount_point() / "20260212_raw/S";
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  const CopyResult first = copier.copy_files_from_list(source.path().string(), target.string(), list, "C", "photo");
  EXPECT_TRUE(first.ok()) << first.error;
  ASSERT_EQ(first.files.size(), 2u);
  std::set<std::string> copies;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(first.files[i].listed, names[i]);
    EXPECT_EQ(first.files[i].state, CopiedFile::State::kCopied);
    copies.insert(read_file(target / first.files[i].placed));
    EXPECT_TRUE(read_file(target / first.files[i].placed) == read_file(source / names[i])) << names[i];
  }
  EXPECT_EQ(copies.size(), 2u);
  EXPECT_TRUE(hidden_entries(target).empty());
  const CopyResult second = copier.copy_files_from_list(source.path().string(), target.string(), list, "C", "photo");
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(second.completed_bytes, 0);
  ASSERT_EQ(second.files.size(), 2u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(second.files[i].state, CopiedFile::State::kComplete);
    EXPECT_EQ(second.files[i].placed, first.files[i].placed);
  }
}

// A folder an earlier card made as DCIM/100canon holds this card's
// DCIM/100CANON photos on an exFAT target, and the result names them where
// they are (a manifest of the card's spelling would miss them on a share
// that tells case apart); a target that tells case apart gets a folder of
// the card's own spelling.
TEST_F(CardTransferTest, CopiesAreNamedInTheCaseTheTargetHolds) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage disk("QVHELDCASE");
  TempDir source, plain;
  const std::string photo = random_bytes(200000, 31), other = random_bytes(1000, 32);
  write_file(source / "DCIM/100CANON/IMG_0001.JPG", photo);
  write_file(source / "DCIM/100CANON/IMG_0002.JPG", photo + "2");
  const struct {
    fs::path target;
    const char* first;   // where IMG_0001.JPG goes
    const char* second;  // where IMG_0002.JPG is already
  } cases[] = {
      {disk.mount_point() / "S", "dcim/100canon/IMG_0001.JPG", "dcim/100canon/img_0002.jpg"},
      {plain / "S", "DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    write_file(c.target / "dcim/100canon/OTHER.JPG", other);
    write_file(c.target / c.second, photo + "2");
    Copier copier("CARD", testing::settings_now(), testing::recorded_events());
    const CopyResult result = copier.copy_files_from_list(
        source.path().string(), c.target.string(),
        {(source / "DCIM/100CANON/IMG_0001.JPG").string(), (source / "DCIM/100CANON/IMG_0002.JPG").string()}, "C",
        "photo");
    EXPECT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files[0].state, CopiedFile::State::kCopied);
    EXPECT_EQ(result.files[0].placed, c.first);
    EXPECT_EQ(result.files[1].state, CopiedFile::State::kComplete);
    EXPECT_EQ(result.files[1].placed, c.second);
    ASSERT_EQ(result.verified_files.size(), 1u);
    EXPECT_EQ(result.verified_files[0].path, c.first);
    // Named as a file system that tells case apart finds it.
    std::set<std::string> held;
    for (const auto& entry : fs::recursive_directory_iterator(c.target)) {
      held.insert(fs::relative(entry.path(), c.target).string());
    }
    EXPECT_TRUE(held.count(c.first)) << c.first;
    EXPECT_TRUE(held.count(c.second)) << c.second;
  }
}

// Two cards with the same serial copied at once into one folder: each
// photo keeps its own file.
TEST_F(CardTransferTest, TwoCardsAtOnceIntoOneFolderLoseNothing) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage a("QVTWIN A"), b("QVTWIN B");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG");
  for (const auto& name : names) {
    write_file(a.mount_point() / name, random_bytes(200000, 7) + name + "a");
    write_file(b.mount_point() / name, random_bytes(200000, 7) + name + "b");
  }
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult ra, rb;
  std::thread ta([&] { ra = copier.copy_files_from_list(a.mount_point().string(), target_.string(),
                                                        listed(a, names), "QVTWIN A", "photo"); });
  std::thread tb([&] { rb = copier.copy_files_from_list(b.mount_point().string(), target_.string(),
                                                        listed(b, names), "QVTWIN B", "photo"); });
  ta.join();
  tb.join();
  EXPECT_TRUE(ra.ok());
  EXPECT_TRUE(rb.ok());
  for (const auto& name : names) {
    const fs::path first = target_ / name;
    const fs::path second = target_ / (name.substr(0, name.size() - 4) + "_1.JPG");
    ASSERT_TRUE(fs::exists(first) && fs::exists(second)) << name;
    std::multiset<std::string> got{read_file(first), read_file(second)};
    std::multiset<std::string> want{read_file(a.mount_point() / name), read_file(b.mount_point() / name)};
    EXPECT_TRUE(got == want) << name;
  }
  EXPECT_TRUE(hidden_entries(target_).empty());
}

// On a FUSE-mounted card the driver reads the device through the device's
// own cache: a byte changed on the medium after rsync read the file must
// still be caught, whichever file of a batch it is in.
TEST_F(CardTransferTest, VerificationReadsTheCardMediumBehindTheCaches) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVMEDIUM");
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.CR3",
                                          "DCIM/100CANON/IMG_0003.CR3"};
  const std::string changed = names[1];
  const std::string bytes = random_bytes(3 << 20, 11);
  for (size_t i = 0; i < names.size(); ++i) {
    write_file(card.mount_point() / names[i], names[i] == changed ? bytes : random_bytes(1 << 20, 20 + i));
  }
  card.unmount();  // everything on the image itself
  card.mount();
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  copier.set_before_verify_hook([&](const std::string& copy) {
    if (below_target(copy) != changed) return;
    // Behind every cache of the mount: the image file's own bytes.
    std::fstream image(card.image(), std::ios::in | std::ios::out | std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    const size_t at = data.find(bytes.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    image.seekp(static_cast<std::streamoff>(at + 1000000));
    image.put(static_cast<char>(bytes[1000000] ^ 0x5a));
  });
  CopyResult result = copier.copy_files_from_list(card.mount_point().string(), target_.string(),
                                                  listed(card, names), "QVMEDIUM", "photo");
  EXPECT_EQ(result.status, CopyResult::Status::kFailed);
  EXPECT_EQ(result.mismatched_files, std::vector<std::string>{changed});
  EXPECT_EQ(result.verified_files.size(), 2u);
  EXPECT_TRUE(logged(testing::take_log_records(), "ERROR", "校驗失敗！檔案可能損壞: IMG_0002.CR3"));
}

// Stops the transfer once `ready` says so and returns the result.
CopyResult stop_when(const CardImage& card, const fs::path& target, const std::vector<std::string>& names,
                     const std::function<bool()>& ready) {
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result;
  std::thread transfer([&] {
    result = copier.copy_files_from_list(card.mount_point().string(), target.string(), listed(card, names),
                                         "CARD", "video");
  });
  bool was_ready = false;
  for (int i = 0; i < 2000 && !was_ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    was_ready = ready();
  }
  EXPECT_TRUE(was_ready);
  Copier::kill_all();
  transfer.join();
  return result;
}

bool rsync_writes_a_temporary(const fs::path& target, size_t min_size) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    const std::string name = it->path().filename().string();
    if (name[0] == '.' && name.rfind(".quorvel", 0) != 0 && it->is_regular_file(size_ec) &&
        it->file_size(size_ec) >= min_size)
      return true;
  }
  return false;
}

// A stop leaves nothing of rsync's behind: not the temporary of a long name
// (rsync shortens it), not the file of a receiver that lags many names
// behind the sender.
TEST_F(CardTransferTest, StopLeavesNoTemporaryFileWhateverItsNameOrLag) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVSTOPTEMP", 64);
  const std::string long_name = "PRIVATE/" + std::string(246, 'a') + ".MP4";
  write_file(card.mount_point() / long_name, random_bytes(8 << 20, 3));
  auto options = saved_options_;
  options.push_back("--bwlimit=2000");
  config.RSYNC_OPTIONS.set(options);
  CopyResult slow = stop_when(card, target_, {long_name}, [&] { return rsync_writes_a_temporary(target_, 100000); });
  EXPECT_EQ(slow.status, CopyResult::Status::kStopped);
  EXPECT_TRUE(hidden_entries(target_).empty()) << ::testing::PrintToString(hidden_entries(target_));
  EXPECT_FALSE(fs::exists(target_ / long_name));

  // 400 small files into an exFAT drive, whose slow writes keep the
  // receiver on each file a while. The receiver is held while it writes
  // one, and the sender goes on naming the next ones.
  config.RSYNC_OPTIONS.set(saved_options_);
  CardImage drive("QVLAGDRIVE", 64);
  const fs::path slow_target = drive.mount_point() / "S";
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    names.push_back("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG");
    write_file(card.mount_point() / names.back(), random_bytes(8192, i));
  }
  pid_t held = 0;
  CopyResult lagging = stop_when(card, slow_target, names, [&] {
    if (held) ::kill(held, SIGCONT);
    std::vector<pid_t> rsync = list_descendants(::getpid());
    if (rsync.size() < 3) return false;
    held = rsync.back();  // the receiver: the last process rsync started
    ::kill(held, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the sender runs ahead
    return rsync_writes_a_temporary(slow_target, 0);
  });
  EXPECT_EQ(lagging.status, CopyResult::Status::kStopped);
  EXPECT_TRUE(hidden_entries(slow_target).empty()) << ::testing::PrintToString(hidden_entries(slow_target));
  EXPECT_FALSE(lagging.missing_files.empty());
}

// What a killed program left beside the targets goes before the next copy
// of the same list; nothing else does.
TEST_F(CardTransferTest, NextRunRemovesTheLeftoversOfAKilledOne) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  CardImage card("QVLEFTOVER");
  const std::string long_base = std::string(246, 'b') + ".MP4";
  const std::vector<std::string> names = {"DCIM/100CANON/IMG_0001.JPG", "PRIVATE/" + long_base};
  for (size_t i = 0; i < names.size(); ++i) write_file(card.mount_point() / names[i], random_bytes(9000, i));
  const fs::path dcim = target_ / "DCIM/100CANON";
  const std::vector<fs::path> leftovers = {dcim / ".IMG_0001.JPG.Ab12Cd", target_ / "PRIVATE" /
                                           ("." + std::string(246, 'b') + ".x9Y8z7"),
                                           target_ / ".quorvel-incoming-Qw3rTy/DCIM/100CANON/IMG_0001.JPG"};
  const std::vector<fs::path> kept = {dcim / ".IMG_0009.JPG.Ab12Cd", dcim / "IMG_0001.JPG.Ab12Cd",
                                      dcim / ".IMG_0001.JPG.Ab12", dcim / ".IMG_0001.JPG.keep-1"};
  for (const auto& path : leftovers) write_file(path, "half");
  for (const auto& path : kept) write_file(path, "someone's");
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  CopyResult result = copier.copy_files_from_list(card.mount_point().string(), target_.string(),
                                                  listed(card, names), "QVLEFTOVER", "video");
  EXPECT_TRUE(result.ok()) << result.error;
  for (const auto& name : names) EXPECT_EQ(read_file(target_ / name), read_file(card.mount_point() / name));
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_EQ(read_file(path), "someone's") << path;
}

// A stop while a long video is being hashed ends the transfer within about
// a second, and that video is reported unverified, never verified.
TEST_F(CardTransferTest, StopWhileAVideoIsHashedIsPrompt) {
  // The video is sparse (a long digest at little cost), so it comes from a
  // plain folder rather than a card image.
  TempDir source;
  write_file(source / "CLIP.MP4", "");
  fs::resize_file(source / "CLIP.MP4", std::uintmax_t(1) << 30);
  write_file(source / "NEXT.MP4", random_bytes(48 << 20, 5));
  auto options = saved_options_;
  options.push_back("--sparse");  // the copy stays sparse too
  config.RSYNC_OPTIONS.set(options);
  Copier copier("CARD", testing::settings_now(), testing::recorded_events());
  std::atomic<bool> hashing{false};
  copier.set_before_verify_hook([&](const std::string& copy) {
    if (fs::path(copy).filename() != "CLIP.MP4") return;
    for (pid_t pid : list_descendants(::getpid())) ::kill(pid, SIGSTOP);  // rsync stays busy with NEXT
    hashing = true;
  });
  CopyResult result;
  std::thread transfer([&] {
    result = copier.copy_files_from_list(source.path().string(), target_.string(),
                                         {(source / "CLIP.MP4").string(), (source / "NEXT.MP4").string()}, "C",
                                         "video");
  });
  for (int i = 0; i < 6000 && !hashing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hashing);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto stop = std::chrono::steady_clock::now();
  Copier::kill_all();
  transfer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(1500));
  EXPECT_EQ(result.status, CopyResult::Status::kStopped);
  EXPECT_EQ(result.unverified_files, std::vector<std::string>{"CLIP.MP4"});
  EXPECT_FALSE(fs::exists(target_ / "CLIP.MP4"));
  EXPECT_FALSE(logged(testing::take_log_records(), "DEBUG", "校驗成功: CLIP.MP4"));
}

}  // namespace
}  // namespace quorvel
