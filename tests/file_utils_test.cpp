/*
 * Checks which files on a card are chosen for copying, when a target file counts as a finished
 * copy, and how speed texts are turned into MB/s. The selection tests build small trees in
 * temporary folders, and one damages a real exFAT image to get an unreadable folder. Modification
 * times are set by hand where a rule depends on them. Log records are part of the expected result,
 * so the bus is drained before each test that reads it, by the fixture or by the test itself.
 */
#include "utils/file_utils.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "card_image.h"
#include "config/config.h"
#include "test_support.h"

namespace quorvel {
namespace {

using quorvel::testing::drain_bus;
using quorvel::testing::take_log_records;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
namespace fs = std::filesystem;

const std::vector<std::string> kPhotos{".cr3", ".nef", ".jpg"};

// Directory entries come in no fixed order, so both sides of a comparison are sorted where the
// order is not what is tested.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Sets access and modification time alike; usec must stay below 1000000. A failed ASSERT here
// leaves only this helper, and the calling test goes on.
void set_mtime(const fs::path& p, time_t sec, long usec) {
  struct timeval times[2] = {{sec, usec}, {sec, usec}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { drain_bus(); }
  void TearDown() override { drain_bus(); }
  TempDir card;
  std::string at(const std::string& rel) const { return (card.path() / rel).string(); }
};

TEST_F(FileUtilsTest, SelectsByLowerCasedNameWalkingEveryFolder) {
  for (const char* f : {"DCIM/100/IMG_1.JPG", "DCIM/100/._IMG_1.JPG", "DCIM/100/.IMG_5.JPG", "DCIM/100/IMG_2.CR3",
                        "DCIM/100/note.txt", "DCIM/100/IMG_3.cr3.xmp", ".Trashes/501/IMG_4.nef", "top.jpg",
                        "PRIVATE/M4ROOT/CLIP/C0001.MP4", "odd {x} 'q' -n.jpg"}) {
    write_file(card / f, "x");
  }
  std::vector<std::string> hidden;
  // The empty second argument means no target to compare with, so each matching file is returned.
  // Only the last extension counts (IMG_3.cr3.xmp is out), and a dot on a folder, as in .Trashes,
  // excludes nothing below it.
  EXPECT_EQ(sorted(find_files_to_copy(card.path().string(), "", kPhotos, nullptr, &hidden)),
            sorted({at("DCIM/100/IMG_1.JPG"), at("DCIM/100/IMG_2.CR3"), at(".Trashes/501/IMG_4.nef"),
                    at("top.jpg"), at("odd {x} 'q' -n.jpg")}));
  // Left out for its leading "." and told; a "._" companion holds no photo.
  EXPECT_EQ(hidden, std::vector<std::string>{at("DCIM/100/.IMG_5.JPG")});
  EXPECT_EQ(find_files_to_copy(card.path().string(), "", {".mp4"}),
            std::vector<std::string>{at("PRIVATE/M4ROOT/CLIP/C0001.MP4")});
  // Extensions are compared as given: upper-case ones never match.
  EXPECT_TRUE(find_files_to_copy(card.path().string(), "", {".CR3"}).empty());
}

TEST_F(FileUtilsTest, FilesOfAFolderComeBeforeItsSubFolders) {
  write_file(card / "a/deep/z.jpg", "x");
  write_file(card / "a/y.jpg", "x");
  write_file(card / "x.jpg", "x");
  // Not sorted, since the order is the point. With one file per folder, the order of entries
  // within a folder cannot disturb it.
  EXPECT_EQ(find_files_to_copy(card.path().string(), "", kPhotos),
            (std::vector<std::string>{at("x.jpg"), at("a/y.jpg"), at("a/deep/z.jpg")}));
}

TEST_F(FileUtilsTest, FolderLinksAreNotFollowedAndBadSourcesReported) {
  TempDir outside;
  write_file(outside / "elsewhere.jpg", "x");
  write_file(card / "DCIM/in.jpg", "x");
  fs::create_directory_symlink(outside.path(), card / "link");
  fs::create_directory_symlink(card.path(), card / "DCIM/loop");  // would never end
  // Unlike a link to a folder, a link to a file is selected, even when it points outside the card.
  fs::create_symlink(outside / "elsewhere.jpg", card / "file-link.jpg");
  auto found = find_files_to_copy(card.path().string(), "", kPhotos);
  EXPECT_EQ(sorted(found), sorted({at("DCIM/in.jpg"), at("file-link.jpg")}));

  // Skipping folder links is normal and leaves no record. Taking the records here also clears the
  // bus for the checks below.
  EXPECT_TRUE(take_log_records().empty());

  // A card that is gone is the caller's to notice; a source that cannot be
  // listed is reported.
  std::vector<std::string> unreadable;
  EXPECT_TRUE(find_files_to_copy(at("missing"), "", kPhotos, &unreadable).empty());
  EXPECT_TRUE(unreadable.empty());
  EXPECT_TRUE(take_log_records().empty());
  // A plain file given as the source makes the listing fail while the path exists, which sets it
  // apart from the missing card above.
  EXPECT_TRUE(find_files_to_copy(at("DCIM/in.jpg"), "", kPhotos, &unreadable).empty());  // not a folder
  EXPECT_EQ(unreadable, std::vector<std::string>{at("DCIM/in.jpg")});
  EXPECT_TRUE(testing::logged(take_log_records(), "ERROR", "無法讀取資料夾 " + at("DCIM/in.jpg")));
}

// A damaged directory entry on the card: the folder gives an I/O error. Its
// photos cannot be listed, so the caller must learn of it.
TEST(FileUtilsCardTest, DamagedFolderOnAnExfatCardIsReported) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  drain_bus();
  testing::CardImage card("QVDAMAGED");
  write_file(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", "good");
  write_file(card.mount_point() / "DCIM/101CANON/IMG_0300.JPG", "lost");
  // The image may be edited only while it is not mounted: the file system must have written its
  // data out, and must read the changed bytes afresh at the next mount.
  card.unmount();
  {
    // Change one byte of the file's name entry: its entry set's checksum no
    // longer matches, as in a damaged directory.
    std::fstream image(card.image(), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    std::string name;  // exFAT keeps names in UTF-16LE
    // Puts a zero byte after each ASCII character, so "I" becomes 49 00 as it is stored in the
    // directory entry.
    for (char c : std::string("IMG_0300")) name += std::string{c, '\0'};
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    // Besides finding the place, a seek is what a file stream needs between reading and writing.
    image.seekp(static_cast<std::streamoff>(at));
    // Flipping the lowest bit is sure to change the byte: "I" (0x49) becomes "H" (0x48). The
    // stream closes at the end of this block, so the change is in the image before it is mounted
    // again.
    image.put(static_cast<char>(bytes[at] ^ 1));
  }
  card.mount();
  const std::string bad = (card.mount_point() / "DCIM/101CANON").string();
  std::vector<std::string> unreadable;
  auto found = find_files_to_copy(card.mount_point().string(), "", kPhotos, &unreadable);
  // One unreadable folder does not end the walk: the photo in the other folder is still found.
  EXPECT_EQ(found, std::vector<std::string>{(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG").string()});
  EXPECT_EQ(unreadable, std::vector<std::string>{bad});
  EXPECT_TRUE(testing::logged(take_log_records(), "ERROR", "無法讀取資料夾 " + bad));
}

// A file is chosen when the target lacks it or when its time, cut to whole seconds, is later than
// the target's.
TEST_F(FileUtilsTest, ComparisonModeUsesWholeSeconds) {
  TempDir target;
  write_file(card / "DCIM/new.jpg", "x");
  write_file(card / "DCIM/same.jpg", "x");
  write_file(card / "DCIM/fraction.jpg", "x");
  write_file(card / "DCIM/newer.jpg", "x");
  write_file(card / "DCIM/older.jpg", "x");
  write_file(target / "DCIM/same.jpg", "x");
  write_file(target / "DCIM/fraction.jpg", "x");
  write_file(target / "DCIM/newer.jpg", "x");
  write_file(target / "DCIM/older.jpg", "x");
  const time_t t = 1770000000;
  set_mtime(card / "DCIM/same.jpg", t, 0);
  set_mtime(target / "DCIM/same.jpg", t, 0);
  // 0.8 seconds later but within the same second, so it is not chosen.
  set_mtime(card / "DCIM/fraction.jpg", t, 900000);  // only a fraction later
  set_mtime(target / "DCIM/fraction.jpg", t, 100000);
  // Only a microsecond later than its target, but in the next whole second, so it is chosen.
  set_mtime(card / "DCIM/newer.jpg", t + 1, 0);
  set_mtime(target / "DCIM/newer.jpg", t, 999999);
  set_mtime(card / "DCIM/older.jpg", t, 0);
  set_mtime(target / "DCIM/older.jpg", t + 5, 0);
  // The slash at the end of the source must neither show up doubled in the returned paths nor
  // spoil the match with the target's.
  EXPECT_EQ(sorted(find_files_to_copy(card.path().string() + "/", target.path().string(), kPhotos)),
            sorted({at("DCIM/new.jpg"), at("DCIM/newer.jpg")}));
}

TEST_F(FileUtilsTest, CompleteInTargetNeedsSameSizeAndWholeSecond) {
  TempDir target;
  const time_t t = 1770000000;
  // The source is always "abc" at second t, and each row varies one thing in the target. A time
  // that differs either way means incomplete, whereas the comparison mode above ignores a card
  // file older than its target.
  const struct {
    const char* name;
    const char* target_content;  // nullptr: nothing in the target
    time_t target_seconds;
    long target_usec;
    bool complete;
  } cases[] = {
      {"same.jpg", "abc", t, 0, true},
      {"fraction.jpg", "abc", t, 999999, true},  // the card keeps whole seconds or less
      {"other-size.jpg", "abcd", t, 0, false},
      {"other-time.jpg", "abc", t + 1, 0, false},
      {"older.jpg", "abc", t - 2, 0, false},
      {"absent.jpg", nullptr, t, 0, false},
  };
  for (const auto& c : cases) {
    write_file(card / c.name, "abc");
    set_mtime(card / c.name, t, 0);
    if (c.target_content) {
      write_file(target / c.name, c.target_content);
      set_mtime(target / c.name, c.target_seconds, c.target_usec);
    }
    EXPECT_EQ(is_complete_in_target(at(c.name), (target / c.name).string()), c.complete) << c.name;
  }
  // A link or a folder under the name is no copy; a source that is gone
  // proves nothing.
  fs::create_symlink(card / "same.jpg", target / "link.jpg");
  // The link leads to a file of the same size and second as this source, so only its being a link
  // can make the answer false.
  write_file(card / "link.jpg", "abc");
  set_mtime(card / "link.jpg", t, 0);
  EXPECT_FALSE(is_complete_in_target(at("link.jpg"), (target / "link.jpg").string()));
  fs::create_directory(target / "folder.jpg");
  EXPECT_FALSE(is_complete_in_target(at("same.jpg"), (target / "folder.jpg").string()));
  EXPECT_FALSE(is_complete_in_target(at("gone.jpg"), (target / "same.jpg").string()));
}

TEST(ParseSpeedTest, UnitsAndBadInput) {
  drain_bus();
  // Units step by 1024: 512 kB/s is 0.5 and 1.5 GB/s is 1536. A bare number counts as MB/s, and so
  // does one with a unit that is not known, such as TB/s. Text without a number gives 0.
  const struct {
    const char* text;
    double mb_per_s;
  } cases[] = {
      {"10.50MB/s", 10.5}, {"512.00kB/s", 0.5}, {"1.50GB/s", 1536.0},   {"0 B/s", 0.0},
      {"1048576B/s", 1.0}, {"12.5", 12.5},      {" 12.5 ", 12.5},       {"Converting...", 0.0},
      {"", 0.0},           {"3.00TB/s", 3.0},   {"  7.25mb/s  ", 7.25}, {"at 2.00MB/s now", 2.0},
      {"nan", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_speed(c.text), c.mb_per_s) << c.text;
  // Text without a speed is ordinary input and must not be logged as an error.
  EXPECT_TRUE(take_log_records().empty());

  // Digits and dots are picked out as one number, which then fails to convert: the result is 0
  // with exactly one error record.
  EXPECT_EQ(parse_speed("1.2.3MB/s"), 0.0);
  auto records = take_log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].message, "Speed parse error '1.2.3MB/s': could not convert string to float: '1.2.3'");
}

}  // namespace
}  // namespace quorvel
