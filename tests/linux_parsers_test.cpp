// Linux disk facts: name rules, the USB location in the Mac's form, speeds,
// the mount table's escapes, lsblk's JSON of old and new versions, and which
// volumes the Linux listing offers as cards.

#include "platform/linux_parsers.h"

#include <gtest/gtest.h>

#include "platform/linux_disk_source.h"
#include "small_stack.h"
#include "test_support.h"

namespace quorvel {
namespace {

// These rules work on the name alone. A disk whose own name ends in a digit puts a "p" before the
// partition number, so mmcblk0p1 loses "p1" while mmcblk0 and zram0 keep their digit. Names like
// sdaa12 simply lose the digits at the end.
TEST(LinuxParsersTest, WholeDiskNames) {
  for (auto [in, out] : {std::pair{"sdb1", "sdb"},
                         {"sdb", "sdb"},
                         {"sdaa12", "sdaa"},
                         {"mmcblk0p1", "mmcblk0"},
                         {"mmcblk0", "mmcblk0"},
                         {"nvme0n1p1", "nvme0n1"},
                         {"nvme0n1", "nvme0n1"},
                         {"loop0", "loop0"},
                         {"loop0p1", "loop0"},
                         {"vda3", "vda"},
                         {"zram0", "zram0"}}) {
    EXPECT_EQ(linux_whole_disk_name(in), out) << in;
  }
}

// The bus number fills the top byte and each port takes the next hex digit from the left. In the
// third path the deepest device is 3-2.1.4, giving 03, 2, 1, 4 and so 0x03214000. The hubs passed
// on the way, 3-2 and 3-2.1, do not decide the result.
TEST(LinuxParsersTest, UsbLocationInTheMacForm) {
  struct {
    const char* path;
    std::optional<std::string> location;
  } cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.3/2-1.3:1.0/host6/target6:0:0/6:0:0:1/block/sdc",
       "0x02130000"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host3/target3:0:0/3:0:0:0/block/sdb",
       "0x01400000"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.1/3-2.1.4/3-2.1.4:1.0/host7/block/sdd",
       "0x03214000"},
      {"/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", std::nullopt},
      {"/sys/devices/virtual/block/loop0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto location = usb_location_from_sysfs_path(c.path);
    // The number is formatted only when there is one, so a path without a USB device compares as
    // nullopt on both sides instead of dereferencing an empty optional.
    EXPECT_EQ(location ? std::optional(format_location_id(*location)) : std::nullopt, c.location) << c.path;
  }
  EXPECT_EQ(format_location_id(*usb_location_from_device_name("usb2")), "0x02000000");
  // The bus is written in hex, so bus 12 becomes 0c. A name with a colon, as in the next check, is
  // an interface and has no location of its own.
  EXPECT_EQ(format_location_id(*usb_location_from_device_name("12-1")), "0x0c100000");
  EXPECT_FALSE(usb_location_from_device_name("2-1:1.0"));
}

TEST(LinuxParsersTest, SpeedsLogicalUnitsAndProtocols) {
  const struct {
    const char* sysfs;
    std::optional<std::string> text;
  } speeds[] = {
      {"480\n", "480 Mb/s"}, {"5000", "5 Gb/s"},
      {"10000", "10 Gb/s"},  {"12", "12 Mb/s"},
      {"1.5", "1.5 Mb/s"},   {"99999999999999999999", std::nullopt},  // out of range: unknown, not a throw
      {"", std::nullopt},    {"fast", std::nullopt},
  };
  for (const auto& c : speeds) EXPECT_EQ(usb_speed_text(c.sysfs), c.text) << c.sysfs;
  // The unit is the last number of the SCSI address: 6:0:0:1 gives 1. A loop device has no such
  // address, so the answer is empty, not 0, which would be a real unit.
  EXPECT_EQ(scsi_logical_unit_from_sysfs_path("/sys/devices/x/usb2/2-1/host6/target6:0:0/6:0:0:1/block/sdc"),
            1);
  EXPECT_FALSE(scsi_logical_unit_from_sysfs_path("/sys/devices/virtual/block/loop0"));

  struct {
    const char* path;
    const char* protocol;
  } protocols[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "USB"},
      {"/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "SATA"},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "NVMe"},
      {"/sys/devices/pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "Secure Digital"},
      {"/sys/devices/virtual/block/loop0", "Virtual"},
      {"/sys/devices/pci0000:00/0000:00:05.0/virtio2/block/vda", "VirtIO"},
  };
  for (const auto& c : protocols) EXPECT_EQ(bus_protocol_from_sysfs_path(c.path), c.protocol) << c.path;
}

TEST(LinuxParsersTest, MountTableUndoesEscapes) {
  // The optional fields before the lone dash vary in number: the first line has shared:1, the
  // others have none. The file system type and source must therefore be found from the dash, not
  // by a fixed column. The last line does not fit the form and is dropped, leaving three mounts.
  auto mounts = parse_mountinfo(
      "26 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "46 28 7:0 / /media/NO\\040NAME rw,nosuid,nodev,relatime - fuseblk /dev/loop0 rw,user_id=0\n"
      "47 28 7:1 /sub /mnt/tab\\011and\\134slash rw - exfat /dev/loop1 rw\n"
      "garbage line\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].mount_point, "/media/NO NAME");
  EXPECT_EQ(mounts[1].major_minor, "7:0");
  EXPECT_EQ(mounts[1].fs_type, "fuseblk");
  EXPECT_EQ(mounts[1].source, "/dev/loop0");
  // The escapes are octal character codes: 011 is 9, a tab, and 134 is 92, a backslash.
  EXPECT_EQ(mounts[2].mount_point, "/mnt/tab\tand\\slash");
  EXPECT_EQ(mounts[2].root, "/sub");
}

TEST(LinuxParsersTest, LsblkJsonOfOldAndNewVersions) {
  // Here numbers and flags are real JSON values and unknown texts are null. The sizes are beyond
  // 32 bits, so they must be held in a wider type.
  auto fresh = parse_lsblk_json(R"({"blockdevices": [
      {"name":"sdb","type":"disk","size":63864569856,"rm":true,"hotplug":true,"ro":false,"tran":"usb",
       "fstype":null,"label":null,"parttypename":null,"maj:min":"8:16","children":[
        {"name":"sdb1","type":"part","size":63847792640,"rm":true,"hotplug":true,"ro":false,"tran":null,
         "fstype":"exfat","label":"EOS_DIGITAL","parttypename":"HPFS/NTFS/exFAT","maj:min":"8:17"}]}]})");
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_TRUE((*fresh)[0].removable);
  EXPECT_EQ((*fresh)[0].transport, "usb");
  EXPECT_EQ((*fresh)[0].children.at(0).label, "EOS_DIGITAL");
  EXPECT_EQ((*fresh)[0].children.at(0).size, 63847792640);

  // The other form writes numbers and flags as strings. "0" must be read as false, not as true for
  // being a text that is not empty.
  auto old = parse_lsblk_json(
      R"({"blockdevices": [{"name":"sdc","type":"disk","size":"1024","rm":"1","hotplug":"0","ro":"0"}]})");
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)[0].size, 1024);
  EXPECT_TRUE((*old)[0].removable);
  EXPECT_FALSE((*old)[0].hotplug);

  EXPECT_FALSE(parse_lsblk_json("lsblk: unknown column: PARTTYPENAME"));
  // This is valid JSON without the device list. It counts as a failure, so the caller can tell it
  // from a machine with no disks.
  EXPECT_FALSE(parse_lsblk_json("{}"));
}

// Numbers no device has are unknown; they never end the scan with a throw.
TEST(LinuxParsersTest, NumbersOutOfRangeAreUnknown) {
  // The first two sizes have twenty digits, as text and as a number. The third is 2^64 - 1, which
  // fits an unsigned 64-bit integer but not a signed one, and "-5" is readable but negative. Each
  // becomes 0, and only that field is lost: sdb is still removable and sdf after them keeps its
  // size.
  auto devices = parse_lsblk_json(R"({"blockdevices": [
      {"name":"sdb","type":"disk","size":"99999999999999999999","rm":"1"},
      {"name":"sdc","type":"disk","size":99999999999999999999},
      {"name":"sdd","type":"disk","size":18446744073709551615},
      {"name":"sde","type":"disk","size":"-5"},
      {"name":"sdf","type":"disk","size":"2048"}]})");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*devices)[i].size, 0) << (*devices)[i].name;
  EXPECT_TRUE((*devices)[0].removable);
  EXPECT_EQ((*devices)[4].size, 2048);

  EXPECT_FALSE(
      scsi_logical_unit_from_sysfs_path("/sys/devices/x/host6/target6:0:0/6:0:0:99999999999999999999"));
  EXPECT_FALSE(usb_location_from_device_name("99999999999999999999-1"));
  EXPECT_FALSE(usb_location_from_device_name("2-99999999999999999999"));
  EXPECT_FALSE(usb_location_from_device_name("usb99999999999999999999"));
}

// Real device trees are a few levels deep; one nested tens of thousands deep
// is cut, not followed until the scan thread's stack runs out.
TEST(LinuxParsersTest, DeepDeviceTreeIsCutWithAWarning) {
  // Each pass of the first loop opens one device and its children list, each pass of the second
  // closes both, and the last "]}" closes the outer list. The text is well formed, so nothing but
  // its depth can be the trouble.
  const int depth = 30000;
  std::string text = R"({"blockdevices": [)";
  for (int i = 0; i < depth; ++i) text += R"({"name":"sdb","type":"disk","children":[)";
  for (int i = 0; i < depth; ++i) text += "]}";
  text += "]}";
  testing::drain_bus();
  size_t levels = 0;
  bool parsed = false;
  // The small stack makes a parser that recurses through every level fail here, whatever stack the
  // test program has. The result is also destroyed on that thread, as it is local to the lambda;
  // only the count and the flag leave it.
  testing::run_on_small_stack([&] {
    auto devices = parse_lsblk_json(text);
    parsed = devices.has_value();
    // Follows the first child at each level with a loop, so the walk itself needs no stack. The
    // bounds below leave room for real trees, at least 8 levels, and show that the cut was made,
    // at most 100.
    for (const auto* level = devices ? &*devices : nullptr; level && !level->empty();
         level = &level->front().children) {
      ++levels;
    }
  });
  EXPECT_TRUE(parsed);
  EXPECT_GE(levels, 8u);
  EXPECT_LE(levels, 100u);
  EXPECT_TRUE(testing::logged(testing::take_log_records(), "WARNING", "lsblk"));
}

// Children are taken by value, so a partition must be completely filled in before the disk holding
// it is built; later changes to the variable do not reach the disk.
BlockDevice device(std::string name, std::string type, std::string mm, bool rm = false, std::string tran = "",
                   std::vector<BlockDevice> children = {}) {
  BlockDevice d;
  d.name = std::move(name);
  d.type = std::move(type);
  d.major_minor = std::move(mm);
  d.removable = rm;
  d.transport = std::move(tran);
  d.size = 1 << 30;
  d.children = std::move(children);
  return d;
}

TEST(LinuxParsersTest, ListingOffersExternalVolumesOnly) {
  BlockDevice system_part = device("sda1", "part", "8:1");
  system_part.partition_type_name = "Linux filesystem";
  BlockDevice efi = device("sda2", "part", "8:2");
  efi.partition_type_name = "EFI System";
  BlockDevice data = device("sda3", "part", "8:3");
  BlockDevice card_part = device("sdb1", "part", "8:17", true);
  card_part.label = "EOS_DIGITAL";
  card_part.fs_type = "exfat";
  std::vector<BlockDevice> devices{
      device("sda", "disk", "8:0", false, "sata", {system_part, efi, data}),
      device("sdb", "disk", "8:16", true, "usb", {card_part}),
      device("loop0", "loop", "7:0"),  // a card image under /media, no label from udev
      device("loop1", "loop", "7:1"),  // a snap, internal
      device("sr0", "rom", "11:0", true),
  };
  // The device number links a mount to its device. 8:17 appears twice: first with root "/", the
  // whole volume, then with /DCIM, a bind mount of one folder, which must neither replace the
  // first nor add a second partition.
  auto mounts = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /boot/efi rw - vfat /dev/sda2 rw\n"
      "3 1 8:3 / /media/user/DATA rw - ext4 /dev/sda3 rw\n"
      "4 1 8:17 / /media/user/EOS_DIGITAL rw - exfat /dev/sdb1 rw\n"
      "5 1 7:0 / /media/NO\\040NAME rw - fuseblk /dev/loop0 rw\n"
      "6 1 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
      "7 1 8:17 /DCIM /mnt/bind rw - exfat /dev/sdb1 rw\n");
  // The entries keep the order of the input with sr0 left out, so indexes 0 to 3 are sda, sdb,
  // loop0 and loop1.
  DiskListing listing = LinuxDiskSource::build_listing(devices, mounts);
  ASSERT_EQ(listing.disks.size(), 4u);  // the optical drive is no disk

  const DiskEntry& sda = listing.disks[0];
  EXPECT_TRUE(sda.os_internal);
  ASSERT_EQ(sda.partitions.size(), 1u);  // only the one an internal disk mounts under /media
  EXPECT_EQ(sda.partitions[0].device_identifier, "sda3");
  // No label was set for sda3, so the name comes from the last part of its mount point,
  // /media/user/DATA.
  EXPECT_EQ(sda.partitions[0].volume_name, "DATA");

  const DiskEntry& sdb = listing.disks[1];
  EXPECT_FALSE(sdb.os_internal);
  ASSERT_EQ(sdb.partitions.size(), 1u);
  EXPECT_EQ(sdb.partitions[0].mount_point, "/media/user/EOS_DIGITAL");  // not the bind mount
  EXPECT_EQ(sdb.partitions[0].content, "exfat");

  // A loop device without partitions carries its volume on the disk entry itself. Being mounted
  // under /media makes it external, while loop1 under /snap stays internal.
  const DiskEntry& image = listing.disks[2];
  EXPECT_FALSE(image.os_internal);
  EXPECT_EQ(image.mount_point, "/media/NO NAME");
  EXPECT_EQ(image.volume_name, "NO NAME");

  EXPECT_TRUE(listing.disks[3].os_internal);
}

TEST(LinuxParsersTest, TheDiskTheSystemRunsFromIsNoCardWhateverItsBus) {
  // A Raspberry Pi's SD card, a Linux booted from a USB stick with its root
  // on LVM, and a btrfs root (the mount table gives btrfs's own number) on a
  // disk lsblk calls hot-pluggable; beside them a real card.
  BlockDevice pi_boot = device("mmcblk0p1", "part", "179:1");
  pi_boot.partition_type_name = "W95 FAT32 (LBA)";
  BlockDevice pi_root = device("mmcblk0p2", "part", "179:2");
  pi_root.partition_type_name = "Linux";
  BlockDevice usb_boot = device("sdc1", "part", "8:33", true);
  // The root file system sits on a logical volume inside a partition, two levels below sdc. Its
  // number 254:1 matches neither the disk nor a partition, so the search has to go through all
  // descendants.
  BlockDevice usb_lvm = device("sdc2", "part", "8:34", true, "", {device("vg-root", "lvm", "254:1")});
  BlockDevice btrfs_root = device("sda2", "part", "8:2");
  BlockDevice hot_sata = device("sda", "disk", "8:0", false, "sata", {btrfs_root});
  hot_sata.hotplug = true;
  BlockDevice card_part = device("sdb1", "part", "8:17", true);
  std::vector<BlockDevice> devices{
      device("mmcblk0", "disk", "179:0", false, "mmc", {pi_boot, pi_root}),
      device("sdc", "disk", "8:32", true, "usb", {usb_boot, usb_lvm}),
      hot_sata,
      device("sdb", "disk", "8:16", true, "usb", {card_part}),
  };
  const std::string card_mount = "4 1 8:17 / /media/user/EOS_DIGITAL rw - exfat /dev/sdb1 rw\n";
  // Each case names the index in devices of the disk the system runs from. In the last one 0:31
  // belongs to no listed device, so only the source /dev/sda2 leads to the disk.
  struct {
    const char* system;
    size_t disk;
  } cases[] = {
      {"1 0 179:2 / / rw - ext4 /dev/mmcblk0p2 rw\n2 1 179:1 / /boot/firmware rw - vfat /dev/mmcblk0p1 rw\n",
       0},
      {"1 0 254:1 / / rw - ext4 /dev/mapper/vg-root rw\n2 1 8:33 / /boot rw - ext4 /dev/sdc1 rw\n", 1},
      {"1 0 0:31 / / rw - btrfs /dev/sda2 rw\n", 2},
  };
  for (const auto& c : cases) {
    DiskListing listing = LinuxDiskSource::build_listing(devices, parse_mountinfo(c.system + card_mount));
    ASSERT_EQ(listing.disks.size(), 4u);
    EXPECT_TRUE(listing.disks[c.disk].os_internal) << c.system;
    EXPECT_TRUE(listing.disks[c.disk].partitions.empty()) << c.system;
    // The card must still be offered in each case, so a listing that just hid every disk would not
    // pass.
    ASSERT_EQ(listing.disks[3].partitions.size(), 1u) << c.system;
    EXPECT_EQ(listing.disks[3].partitions[0].mount_point, "/media/user/EOS_DIGITAL");
  }
}

}  // namespace
}  // namespace quorvel
