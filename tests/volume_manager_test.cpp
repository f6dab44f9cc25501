// The volume scan's filters and order, the per-partition mount-point query,
// sizes, and eject, on in-memory disk listings.

#include "utils/volume_manager.h"

#include <gtest/gtest.h>

#include "fake_disk_source.h"
#include "test_support.h"
#include "utils/hardware_manager.h"

namespace quorvel {
namespace {

using testing::FakeDiskSource;

// Builds one partition as a disk listing would report it. A missing name or mount point (nullopt)
// is not the same as an empty one: the scan names the first "Untitled", and asks separately for a
// missing mount point.
PartitionEntry part(std::string id, std::string content, std::optional<std::string> name,
                    std::optional<std::string> mount, bool read_only = false, std::int64_t size = 0) {
  PartitionEntry p;
  p.device_identifier = std::move(id);
  p.content = std::move(content);
  p.volume_name = std::move(name);
  p.mount_point = std::move(mount);
  p.read_only = read_only;
  p.size = size;
  return p;
}

// Builds a whole disk. Without a mount point only its partitions can become cards; with one, the
// disk itself can.
DiskEntry disk(std::string id, std::vector<PartitionEntry> parts, std::optional<std::string> mount = {},
               bool internal = false, std::optional<std::string> name = {}, std::int64_t size = 0) {
  DiskEntry d;
  d.device_identifier = std::move(id);
  d.partitions = std::move(parts);
  d.mount_point = std::move(mount);
  d.os_internal = internal;
  d.volume_name = std::move(name);
  d.size = size;
  return d;
}

// Runs the scan on an in-memory listing. A test fills source, and scoped has VolumeManager ask it
// in place of the real disks. source is declared first because scoped holds its address, so it
// must be built earlier and destroyed later.
class VolumeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    // What is cached here is static and would otherwise carry over from one test to the next.
    HardwareManager::_reset_caches();
  }
  // "mount point|volume name|size" of every card the scan lists.
  std::vector<std::string> scan(std::vector<DiskEntry> disks) {
    // A listing that is not marked as answered gives no cards, whatever disks it holds.
    source.listing.answered = true;
    source.listing.disks = std::move(disks);
    std::vector<std::string> out;
    char size[32];
    for (const SDCard& c : VolumeManager::get_all_cards()) {
      // One fixed decimal makes sizes comparable as text: 2 * gb reads "2.0" and 63847792640
      // bytes, about 59.46, read "59.5".
      snprintf(size, sizeof size, "%.1f", c.size_gb);
      out.push_back(c.mount_point + "|" + c.volume_name + "|" + size);
    }
    return out;
  }
  FakeDiskSource source;
  ScopedDiskSource scoped{&source};
};

using Cards = std::vector<std::string>;

TEST_F(VolumeScanTest, FiltersOfWholeDisksAndPartitions) {
  const std::int64_t gb = 1073741824;
  // Several rows depend on text comparison and on listing order. "/Systemic" is refused because it
  // begins with "/System". A read-only HFS partition drops its disk and the cards already found
  // whose identifier begins with the disk's: "disk10s1" begins with "disk1" and goes, while
  // "disk11s1" does too but stays, as it is listed later. Cards sort by identifier as text, so
  // with a shared mount point "disk20s1" wins over "disk3s1", since "2" comes before "3".
  struct Case {
    const char* what;
    std::vector<DiskEntry> disks;
    Cards cards;
  } cases[] = {
      {"typical card: whole disk without mount, one FAT partition",
       {disk("disk4", {part("disk4s1", "DOS_FAT_32", "NIKON", "/Volumes/NIKON", false, 63847792640)})},
       {"/Volumes/NIKON|NIKON|59.5"}},
      {"card without partition table",
       {disk("disk4", {}, "/Volumes/SONY", false, "SONY", 2 * gb)},
       {"/Volumes/SONY|SONY|2.0"}},
      {"internal whole disk, '/', '/System…' are never cards",
       {disk("disk1", {}, "/Volumes/Int", true, "Int"), disk("disk2", {}, "/", false, "Root"),
        disk("disk3", {}, "/System/Volumes/Data", false), disk("disk5", {}, "/Systemic", false)},
       {}},
      {"internal flag only for whole disks",
       {disk("disk0", {part("disk0s1", "DOS_FAT_32", "CARD", "/Volumes/CARD")}, std::nullopt, true)},
       {"/Volumes/CARD|CARD|0.0"}},
      {"APFS, Apple_APFS, EFI and partition-map partitions",
       {disk("disk6",
             {part("disk6s1", "APFS", "A", "/Volumes/A"), part("disk6s2", "Apple_APFS", "B", "/Volumes/B"),
              part("disk6s3", "efi", "C", "/Volumes/C"),
              part("disk6s4", "guid_partition_table", "D", "/Volumes/D"),
              part("disk6s5", "Microsoft Basic Data", "E", "/Volumes/E")})},
       {"/Volumes/E|E|0.0"}},
      {"BootCamp in any case is skipped, the disk's other partitions stay",
       {disk("disk6", {part("disk6s1", "Microsoft Basic Data", "BootCamp", "/Volumes/B1"),
                       part("disk6s2", "Microsoft Basic Data", "bootcamp", "/Volumes/B2"),
                       part("disk6s3", "Microsoft Basic Data", "MY BOOTCAMP", "/Volumes/B3"),
                       part("disk6s4", "Microsoft Basic Data", "DATA", "/Volumes/DATA")})},
       {"/Volumes/DATA|DATA|0.0"}},
      {"read-only HFS marks a disk image: whole disk and earlier partitions go",
       {disk("disk5",
             {part("disk5s1", "DOS_FAT_32", "EARLY", "/Volumes/EARLY"),
              part("disk5s2", "HFS", "X", "/Volumes/X", true),
              part("disk5s3", "DOS_FAT_32", "LATE", "/Volumes/LATE")},
             "/Volumes/Installer", false, "Installer"),
        disk("disk6", {part("disk6s1", "DOS_FAT_32", "NEXT", "/Volumes/NEXT")})},
       {"/Volumes/NEXT|NEXT|0.0"}},
      {"read-only APFS marks an image; Apple_HFS read-only or HFS writable do not",
       {disk("disk5", {part("disk5s1", "APFS", "I", "/Volumes/I", true)}),
        disk("disk6", {part("disk6s1", "Apple_HFS", "RO", "/Volumes/RO", true)}),
        disk("disk7", {part("disk7s1", "HFS", "RW", "/Volumes/RW")})},
       {"/Volumes/RO|RO|0.0", "/Volumes/RW|RW|0.0"}},
      {"a name with fcpx in any case marks the disk, whatever its type",
       {disk("disk8", {part("disk8s1", "DOS_FAT_32", "A", "/Volumes/A"),
                       part("disk8s2", "DOS_FAT_32", "Library.FCPX cache", "/Volumes/F")})},
       {}},
      {"image removal by prefix takes disk10s1 for disk1",
       {disk("disk10", {part("disk10s1", "DOS_FAT_32", "TEN", "/Volumes/TEN")}),
        disk("disk1", {part("disk1s1", "HFS", "IMG", "/Volumes/IMG", true)}),
        disk("disk11", {part("disk11s1", "DOS_FAT_32", "ELEVEN", "/Volumes/ELEVEN")})},
       {"/Volumes/ELEVEN|ELEVEN|0.0"}},
      {"identifiers in text order: disk10s1 before disk2s1",
       {disk("disk2", {part("disk2s1", "DOS_FAT_32", "TWO", "/Volumes/TWO")}),
        disk("disk10", {part("disk10s1", "DOS_FAT_32", "TEN", "/Volumes/TEN")})},
       {"/Volumes/TEN|TEN|0.0", "/Volumes/TWO|TWO|0.0"}},
      {"one card per mount point, built for the smaller identifier",
       {disk("disk3", {part("disk3s1", "DOS_FAT_32", "SECOND", "/Volumes/SAME")}),
        disk("disk20", {part("disk20s1", "DOS_FAT_32", "FIRST", "/Volumes/SAME")})},
       {"/Volumes/SAME|FIRST|0.0"}},
      {"missing name is Untitled, an empty one stays empty",
       {disk("disk4", {part("disk4s1", "DOS_FAT_32", std::nullopt, "/Volumes/U"),
                       part("disk4s2", "DOS_FAT_32", "", "/Volumes/E")}),
        disk("disk5", {}, "/Volumes/W")},
       {"/Volumes/U|Untitled|0.0", "/Volumes/E||0.0", "/Volumes/W|Untitled|0.0"}},
  };
  for (auto& c : cases) EXPECT_EQ(scan(c.disks), c.cards) << c.what;
}

TEST_F(VolumeScanTest, PartitionsWithoutMountPointAreAskedSeparately) {
  // Answers for partitions whose listing has no mount point. The type given here counts as well:
  // disk5s1 is listed as FAT but answered as Apple_APFS, so it is refused. An empty type rules
  // nothing out (disk6s1), while an empty or missing mount point gives no card (disk7s1, disk8s1).
  // disk9s1 has no entry at all.
  source.partition_infos = {
      {"disk4s1", {"DOS_FAT_32", "/Volumes/A B"}},
      {"disk5s1", {"Apple_APFS", "/Volumes/Apfs"}},
      {"disk6s1", {"", "/Volumes/First"}},
      {"disk7s1", {"", ""}},
      {"disk8s1", {}},
  };
  Cards cards = scan({disk("disk4", {part("disk4s1", "DOS_FAT_32", "A", std::nullopt)}),
                      disk("disk5", {part("disk5s1", "DOS_FAT_32", "B", std::nullopt)}),
                      disk("disk6", {part("disk6s1", "DOS_FAT_32", "C", std::nullopt)}),
                      disk("disk7", {part("disk7s1", "DOS_FAT_32", "D", std::nullopt)}),
                      disk("disk8", {part("disk8s1", "DOS_FAT_32", "E", std::nullopt)}),
                      disk("disk9", {part("disk9s1", "DOS_FAT_32", "F", std::nullopt)})});
  EXPECT_EQ(cards, (Cards{"/Volumes/A B|A|0.0", "/Volumes/First|C|0.0"}));
  // One query for each of the six partitions, with no second try for those that gave nothing.
  EXPECT_EQ(source.partition_queries, 6);

  // The query itself passes an empty mount point on as an empty text; it is the scan that makes no
  // card of it. "EFI System" and "Apple_APFS_Recovery" show that a type need not equal a refused
  // name to be refused.
  struct {
    PartitionInfo info;
    std::optional<std::string> mount;
  } infos[] = {
      {{"DOS_FAT_32", "/Volumes/a:b"}, "/Volumes/a:b"},
      {{"", ""}, ""},
      {{"Apple_APFS_Recovery", "/x"}, std::nullopt},
      {{"EFI System", "/boot/efi"}, std::nullopt},
      {{"efi", "/boot/efi"}, std::nullopt},  // compared in upper case
      {{"EFI", std::nullopt}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : infos) {
    // The same identifier is overwritten for each row, so this also requires that answers are not
    // remembered between calls.
    source.partition_infos["diskX"] = c.info;
    EXPECT_EQ(VolumeManager::_get_mount_point("diskX"), c.mount) << c.info.partition_type;
  }
  EXPECT_EQ(VolumeManager::_get_mount_point("diskY"), std::nullopt);
}

TEST_F(VolumeScanTest, FailedOrUnreadableListingGivesNoCards) {
  source.listing = DiskListing{};
  EXPECT_TRUE(VolumeManager::get_all_cards().empty());
  EXPECT_TRUE(testing::take_log_records().empty());  // the runner already reported it

  // The disk in this listing would be a card by itself; the parse error must outweigh it and be
  // logged once.
  source.listing.answered = true;
  source.listing.parse_error = "not an XML property list";
  source.listing.disks = {disk("disk4", {}, "/Volumes/X")};
  EXPECT_TRUE(VolumeManager::get_all_cards().empty());
  auto records = testing::take_log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].message, "Failed to parse diskutil plist: not an XML property list");
}

TEST(VolumeSizeTest, GigabytesWithOneDecimalTiesToEven) {
  // Sizes are divided by 1073741824 (2 to the power of 30) and rounded to one decimal. 0.25, 0.75
  // and 1.25 are exact in binary, so they are real ties and go to the even digit: 0.2, 0.8 and
  // 1.2. One byte more than 0.25 is no tie and gives 0.3. 53687091 bytes lie just under 0.05, so
  // they give 0.0.
  struct {
    long long bytes;
    double gb;
  } cases[] = {
      {0, 0.0},
      {1073741824, 1.0},
      {63847792640, 59.5},
      {268435456, 0.2},   // 0.25: tie, down to the even 2
      {805306368, 0.8},   // 0.75: tie, up to the even 8
      {1342177280, 1.2},  // 1.25
      {1610612736, 1.5},
      {268435457, 0.3},  // just above the tie
      {53687091, 0.0},   // 0.04999…
      {256087425024, 238.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(VolumeManager::size_in_gb(c.bytes), c.gb) << c.bytes;
}

TEST_F(VolumeScanTest, EjectReportsTheCommandsOutcome) {
  // In order: whether the tool could be run, its exit status, its output, and the system's error
  // text when it could not run.
  source.unmount_result = {true, 0, "", ""};
  EXPECT_TRUE(VolumeManager::eject("/Volumes/NO NAME"));
  auto records = testing::take_log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "INFO");
  EXPECT_EQ(records[0].message, "已成功退出磁碟: /Volumes/NO NAME");

  // The cause in the window's language; the tool's own words, without
  // blank lines, at DEBUG.
  struct Case {
    UnmountResult result;
    std::string error;
    std::string debug;
  };
  // The cause is read from the tool's words, not from its status: 32 stands for both a card that
  // is gone and one that is busy, and 1 for both missing rights and an unknown failure. Words that
  // match no known cause fall back to a general text with the exit status. A tool that could not
  // be run has its own text, and the system's error takes the place of its output at DEBUG.
  const Case cases[] = {
      {{true, 32, "umount: /media/u/CARD: not mounted.\n\n", ""},
       "卡片已不在 (可能已被拔出)",
       "[eject] umount: /media/u/CARD: not mounted."},
      {{true, 32, "umount: /media/u/CARD: target is busy.\n", ""},
       "仍有其他程式正在使用此卡",
       "[eject] umount: /media/u/CARD: target is busy."},
      {{true, 1,
        "Error unmounting /dev/sdb1: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not "
        "authorized to perform operation\n",
        ""},
       "權限不足",
       "[eject] Error unmounting /dev/sdb1: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not "
       "authorized to perform operation"},
      {{true, 1, "Unmount of disk4s1 failed: at least one volume could not be unmounted\n", ""},
       "退卡工具回報錯誤 (結束碼 1)",
       "[eject] Unmount of disk4s1 failed: at least one volume could not be unmounted"},
      {{false, 0, "", "diskutil: No such file or directory"}, "無法執行退卡工具", "[eject] diskutil: No such file or directory"},
  };
  for (const Case& c : cases) {
    source.unmount_result = c.result;
    EXPECT_FALSE(VolumeManager::eject("/Volumes/NO NAME"));
    records = testing::take_log_records();
    // Taking the records empties the queue, so each row sees its own two, the DEBUG line first.
    // The count is asserted because both are indexed below.
    ASSERT_EQ(records.size(), 2u) << c.debug;
    EXPECT_EQ(records[0].level, "DEBUG");
    EXPECT_EQ(records[0].message, c.debug);
    EXPECT_EQ(records[1].level, "ERROR");
    EXPECT_EQ(records[1].message, "退卡失敗 (/Volumes/NO NAME): " + c.error);
  }
}

}  // namespace
}  // namespace quorvel
