// The macOS tool outputs, read field by field from fixture outputs shaped
// like the real ones, and broken outputs that must not be taken for data.

#include "platform/mac_tool_parsers.h"

#include <gtest/gtest.h>

#include "small_stack.h"
#include "test_support.h"

namespace quorvel {
namespace {

// QUORVEL_TEST_DIR must be a string literal macro set by the build. The name is appended as it
// stands, so it carries its own extension.
std::string fixture(const std::string& name) {
  return testing::read_file(std::string(QUORVEL_TEST_DIR) + "/fixtures/macos/" + name);
}

TEST(MacToolParsersTest, DiskListingKeepsDisksPartitionsAndDefaults) {
  DiskListing listing = parse_disk_list_plist(fixture("diskutil_list.plist"));
  ASSERT_FALSE(listing.parse_error);
  // Fatal on a mismatch, because the checks below index up to disks[7], the last entry. The
  // positions are the order of the plist, so adding a disk to the fixture shifts them.
  ASSERT_EQ(listing.disks.size(), 8u);

  const DiskEntry& system = listing.disks[0];
  EXPECT_EQ(system.device_identifier, "disk0");
  EXPECT_TRUE(system.os_internal);
  EXPECT_FALSE(system.mount_point);
  ASSERT_EQ(system.partitions.size(), 3u);
  EXPECT_EQ(system.partitions[1].content, "Apple_APFS");
  // The optional tells an absent key from an empty value: a partition without a volume name gives
  // no value here.
  EXPECT_FALSE(system.partitions[1].volume_name);  // missing, not ""

  const DiskEntry& card = listing.disks[2];
  EXPECT_EQ(card.device_identifier, "disk4");
  EXPECT_FALSE(card.os_internal);
  ASSERT_EQ(card.partitions.size(), 1u);
  EXPECT_EQ(card.partitions[0].device_identifier, "disk4s1");
  EXPECT_EQ(card.partitions[0].content, "DOS_FAT_32");
  // An optional compared with a plain string is equal only when it holds that string, so a missing
  // name would fail here too.
  EXPECT_EQ(card.partitions[0].volume_name, "NIKON Z 6");
  EXPECT_EQ(card.partitions[0].mount_point, "/Volumes/NIKON Z 6");
  // Bytes, and past the range of 32 bits. Divided by 2^30 this is 59.46, the "59.5" that the scan
  // test in mac_tools_source_test.cpp expects for the same card.
  EXPECT_EQ(card.partitions[0].size, 63847792640);
  EXPECT_FALSE(card.partitions[0].read_only);

  const DiskEntry& image = listing.disks[3];
  EXPECT_EQ(image.mount_point, "/Volumes/Installer");
  EXPECT_TRUE(image.partitions[0].read_only);

  // A card without a partition table carries its mount point on the disk entry itself. Code that
  // walked only the partitions would miss it.
  const DiskEntry& unpartitioned = listing.disks[7];
  EXPECT_EQ(unpartitioned.device_identifier, "disk10");
  EXPECT_EQ(unpartitioned.mount_point, "/Volumes/SONY");
  EXPECT_TRUE(unpartitioned.partitions.empty());
  EXPECT_FALSE(listing.disks[6].partitions[0].mount_point);  // disk8s1: asked separately
}

TEST(MacToolParsersTest, BrokenListingsAreErrorsMissingKeysAreDefaults) {
  // Opens the plist and leaves it open. Each case has to add its own closing tag, and the one
  // without it is the truncated output.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  struct Case {
    std::string text;
    bool parse_error;
    size_t disks;
  } cases[] = {
      {"Error: -69877: Couldn't open device", true, 0},
      {head + "<dict><key>AllDisksAndPartitions</key><array>", true, 0},  // cut off
      {head + "<array><string>disk0</string></array></plist>", true, 0},  // root not a dictionary
      {head + "<dict></dict></plist>", false, 0},                         // no disks at all
      {head + "<dict><key>AllDisksAndPartitions</key><array><dict/></array></dict></plist>", false, 1},
  };
  // Unreadable output and a machine with no disks both give zero entries, so parse_error is the
  // only thing that tells them apart. An empty dictionary in the array still counts as one disk.
  for (const auto& c : cases) {
    DiskListing listing = parse_disk_list_plist(c.text);
    EXPECT_EQ(listing.parse_error.has_value(), c.parse_error) << c.text;
    EXPECT_EQ(listing.disks.size(), c.disks) << c.text;
  }
  // An empty partition dictionary inside a disk that has no identifier either: both levels fall
  // back to "Unknown", while the size becomes 0 and the content an empty string.
  DiskListing bare = parse_disk_list_plist(
      head +
      "<dict><key>AllDisksAndPartitions</key><array><dict><key>Partitions</key><array><dict/>"
      "</array></dict></array></dict></plist>");
  ASSERT_EQ(bare.disks.size(), 1u);
  EXPECT_EQ(bare.disks[0].device_identifier, "Unknown");
  EXPECT_EQ(bare.disks[0].size, 0);
  EXPECT_EQ(bare.disks[0].partitions[0].device_identifier, "Unknown");
  EXPECT_EQ(bare.disks[0].partitions[0].content, "");
}

TEST(MacToolParsersTest, DiskInfoGivesTreePathAndBusProtocol) {
  auto hw = parse_disk_info_plist(fixture("diskutil_info_disk7.plist"));
  ASSERT_TRUE(hw);
  // The digits after the last @ are the location that the USB fixture gives for the Dual-Slot
  // Reader, 0x02130000. That shared number links a disk to its reader.
  EXPECT_EQ(hw->device_tree_path, "IODeviceTree:/arm-io@10F00000/usb-drd1@2680000/usb-drd1-port-ss@02130000");
  EXPECT_EQ(hw->bus_protocol, "USB");

  // A dictionary without the keys is still an answer and gets defaults, whereas text that is no
  // plist gives no value at all.
  auto bare = parse_disk_info_plist("<plist version=\"1.0\"><dict/></plist>");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->device_tree_path, "");
  EXPECT_EQ(bare->bus_protocol, "Unknown");
  EXPECT_FALSE(parse_disk_info_plist("Could not find disk: disk99"));
}

// The per-partition text, read as the scan reads it: the old lines of the
// scan's own mount-point lookup, and diskutil's output as it prints it.
TEST(MacToolParsersTest, PartitionInfoTextGivesTypeMountPointAndIdentity) {
  // Absent and empty differ by field. "Mount Point:" with nothing after it gives an empty string
  // and no such line gives nullopt, but an empty "Volume UUID:" gives nullopt as well. A type
  // counts only when its line comes before the mount point, so "Mount Point: /Volumes/First"
  // followed by "Partition Type: EFI" leaves the type empty, while a UUID after the mount point is
  // still read. Keys match in any case, and blanks and carriage returns around values are dropped.
  const struct {
    std::string text;
    std::string type;
    std::optional<std::string> mount;
    std::optional<std::string> uuid;
  } cases[] = {
      {"   Device Identifier: disk4s1\n   Partition Type:  DOS_FAT_32\n   Mount Point:  /Volumes/A B  \n",
       "DOS_FAT_32", "/Volumes/A B", std::nullopt},
      {"   Partition Type:  Apple_APFS\n   Mount Point:  /Volumes/Apfs\n", "Apple_APFS", "/Volumes/Apfs",
       std::nullopt},
      {"   Mount Point:  /Volumes/First\n   Partition Type:  EFI\n", "", "/Volumes/First", std::nullopt},
      {"   Mount Point:\n", "", "", std::nullopt},
      {"   Volume Name: X\n", "", std::nullopt, std::nullopt},
      {"Mount Point: /Volumes/a:b", "", "/Volumes/a:b", std::nullopt},  // cut at the first colon only
      {"mount point:   \t", "", "", std::nullopt},
      {"Partition Type: Apple_APFS_Recovery\nMount Point: /x", "Apple_APFS_Recovery", "/x", std::nullopt},
      {"Partition Type: EFI\n", "EFI", std::nullopt, std::nullopt},
      {"Mount Point: /Volumes/X\r\nVolume UUID:   0E2A-19F4  \r\n", "", "/Volumes/X", "0E2A-19F4"},
      {"   Volume UUID:\n", "", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {fixture("diskutil_info_disk8s1.txt"), "", "/Volumes/Untitled", std::nullopt},
  };
  for (const auto& c : cases) {
    const PartitionInfo info = parse_partition_info_text(c.text);
    EXPECT_EQ(info.partition_type, c.type) << c.text;
    EXPECT_EQ(info.mount_point, c.mount) << c.text;
    EXPECT_EQ(info.volume_uuid, c.uuid) << c.text;
  }
}

TEST(MacToolParsersTest, UsbProfileKeepsTheHubChain) {
  UsbListing usb = parse_usb_profile_json(fixture("system_profiler_usb.json"));
  ASSERT_EQ(usb.status, UsbListing::Status::kOk);
  ASSERT_EQ(usb.entries.size(), 3u);
  // at() throws on a missing level, which gtest reports as a failure of this test, where
  // operator[] would read out of bounds.
  const UsbEntry& hub = usb.entries[1].items.at(0);
  EXPECT_EQ(hub.name, "USB3.1 Gen1 Hub");
  const UsbEntry& reader = hub.items.at(0);
  EXPECT_EQ(reader.name, "Dual-Slot Reader");
  EXPECT_EQ(reader.location_id, "0x02130000");
  EXPECT_EQ(reader.link_speed, "5 Gb/s");
  EXPECT_FALSE(usb.entries[2].items.at(0).name);

  // A missing SPUSBHostDataType key means no USB devices and is fine. The same key with a number
  // in it, or a root that is an array, is a failed parse.
  EXPECT_EQ(parse_usb_profile_json("{}").status, UsbListing::Status::kOk);
  EXPECT_TRUE(parse_usb_profile_json("{}").entries.empty());
  // A warning on the error stream, merged into the output, spoils the JSON.
  EXPECT_EQ(parse_usb_profile_json("2026-01-01 warning: slow\n{}").status, UsbListing::Status::kParseFailed);
  EXPECT_EQ(parse_usb_profile_json("[]").status, UsbListing::Status::kParseFailed);
  EXPECT_EQ(parse_usb_profile_json("{\"SPUSBHostDataType\": 3}").status, UsbListing::Status::kParseFailed);
}

// Depth first, a node before its children, and the first match wins. The pointer points into the
// tree passed in, so it is valid only while that tree lives. It recurses once per level, which
// suits the fixture but not the deep trees below, and those are walked with a loop.
const RegistryNode* find(const RegistryNode& node, const std::string& bsd) {
  if (node.bsd_name == bsd) return &node;
  for (const auto& c : node.children) {
    if (auto* f = find(c, bsd)) return f;
  }
  return nullptr;
}

TEST(MacToolParsersTest, RegistryTreeKeepsLocationsAndLogicalUnits) {
  RegistryDump dump = parse_ioreg_plist(fixture("ioreg.plist"));
  ASSERT_EQ(dump.status, RegistryDump::Status::kOk);
  EXPECT_TRUE(find(dump.root, "disk7"));
  EXPECT_TRUE(find(dump.root, "disk8s1"));
  EXPECT_FALSE(dump.root.empty());

  const std::string head = "<plist version=\"1.0\">";
  // A string among the children stays as a node marked as no dictionary, so its siblings keep
  // their positions. A locationID given as a string instead of an integer sets bad_value, yet the
  // logical unit in the same node is still read as 2.
  RegistryDump odd = parse_ioreg_plist(
      head +
      "<dict><key>IORegistryEntryChildren</key><array><string>x</string><dict>"
      "<key>locationID</key><string>0x1</string><key>Protocol Characteristics</key><dict>"
      "<key>SCSI Logical Unit Number</key><integer>2</integer></dict></dict></array></dict></plist>");
  ASSERT_EQ(odd.status, RegistryDump::Status::kOk);
  ASSERT_EQ(odd.root.children.size(), 2u);
  EXPECT_FALSE(odd.root.children[0].is_dictionary);
  EXPECT_TRUE(odd.root.children[1].bad_value);
  EXPECT_EQ(odd.root.children[1].protocol_logical_unit, 2);

  // Empty output is a failure, not an empty registry. Only a plist with an empty root dictionary
  // gives a tree that is validly empty.
  EXPECT_EQ(parse_ioreg_plist("").status, RegistryDump::Status::kParseFailed);
  EXPECT_EQ(parse_ioreg_plist("ioreg: out of memory").status, RegistryDump::Status::kParseFailed);
  EXPECT_TRUE(parse_ioreg_plist(head + "<dict/></plist>").root.empty());
}

// A real registry is a few dozen levels deep and a USB tree a handful; trees
// nested tens of thousands deep are cut (with a warning) instead of
// overflowing the scan thread's stack, and what lies above the cut is kept.
TEST(MacToolParsersTest, DeepTreesAreCutWithAWarning) {
  const int depth = 30000;
  std::string usb_text = R"({"SPUSBHostDataType": [)";
  // Each hub opens an object and an array, closed in pairs by the next loop. The last "]}" closes
  // the outer list and the root object.
  for (int i = 0; i < depth; ++i) usb_text += R"({"_name":"hub","_items":[)";
  for (int i = 0; i < depth; ++i) usb_text += "]}";
  usb_text += "]}";

  const std::string node = "<dict><key>IORegistryEntryChildren</key><array>";
  std::string ioreg_text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n";
  ioreg_text += "<dict><key>BSD Name</key><string>top</string><key>IORegistryEntryChildren</key><array>";
  // Every level also holds a closing tag inside a comment and an escaped <dict> inside a string. A
  // depth count that took either for a real tag would lose track of where the cut subtree ends.
  for (int i = 0; i < depth; ++i)
    ioreg_text += node + "<!-- </array> --><dict><key>x</key><string>&lt;dict&gt;</string></dict>";
  for (int i = 0; i < depth; ++i) ioreg_text += "</array></dict>";
  // A sibling after the deep branch. It is found only if the parser skips exactly to the end of
  // what it cut and then reads on.
  ioreg_text += "<dict><key>BSD Name</key><string>disk9</string></dict></array></dict></plist>";

  // Clears records left by earlier tests, so the warnings checked at the end come from these two
  // parses.
  testing::drain_bus();
  UsbListing usb;
  RegistryDump dump;
  size_t usb_levels = 0;
  size_t registry_levels = 0;
  bool last_child_kept = false;
  testing::run_on_small_stack([&] {
    usb = parse_usb_profile_json(usb_text);
    // Follows the first item down until a level has none, so the count is the number of hub levels
    // kept.
    for (const auto* level = &usb.entries; !level->empty(); level = &level->front().items) ++usb_levels;
    dump = parse_ioreg_plist(ioreg_text);
    // Each level holds a small dict, then the next level.
    for (const RegistryNode* n = &dump.root; !n->children.empty();
         n = n == &dump.root ? &n->children.front() : &n->children.back()) {
      // The root's deep branch is its first child, as disk9 comes last. Below the root the small
      // dict comes first, so from there the walk takes the last child.
      ++registry_levels;
    }
    last_child_kept = dump.root.children.size() == 2 && dump.root.children[1].bsd_name == "disk9";
    // Frees both trees while still on the small stack, since destroying nested nodes can recurse
    // as deep as parsing them.
    usb = UsbListing();
    dump = RegistryDump();
  });
  // Ranges, not exact limits: the lower bounds leave room for real trees, and the upper ones, far
  // under 30000, prove that the cut happened.
  EXPECT_GE(usb_levels, 8u);
  EXPECT_LE(usb_levels, 100u);
  EXPECT_GE(registry_levels, 40u);
  EXPECT_LE(registry_levels, 1000u);
  EXPECT_TRUE(last_child_kept);
  auto records = testing::take_log_records();
  EXPECT_TRUE(testing::logged(records, "WARNING", "USB"));
  EXPECT_TRUE(testing::logged(records, "WARNING", "屬性列表"));
}

TEST(MacToolParsersTest, DfDeviceAndWholeDiskNames) {
  // The device is the last path component of the first field in the second line: /dev/disk4s1
  // gives disk4s1 and //user@nas/share gives share. Spaces in the mount point do no harm, as it
  // comes last.
  struct {
    const char* text;
    std::optional<std::string> device;
  } df[] = {
      {"Filesystem 512-blocks Used Available Capacity Mounted on\n/dev/disk4s1 124702720 2048 124700672 1% "
       "/Volumes/NO NAME\n",
       "disk4s1"},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n//user@nas/share 100 1 99 1% "
       "/Volumes/share\n",
       "share"},
      {"Filesystem 512-blocks Used Available Capacity Mounted on\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : df) EXPECT_EQ(parse_df_device(c.text), c.device) << c.text;

  // Only one trailing "s" with digits is removed, so disk5s1s1 becomes disk5s1 and not disk5. The
  // "s" inside "disk" is no slice mark, and "disks" stays whole because no digits follow its last
  // letter.
  for (auto [in, out] : {std::pair{"disk4s1", "disk4"},
                         {"disk4", "disk4"},
                         {"disk5s1s1", "disk5s1"},
                         {"disk10s12", "disk10"},
                         {"disks", "disks"}}) {
    EXPECT_EQ(mac_whole_disk_name(in), out) << in;
  }
}

}  // namespace
}  // namespace quorvel
