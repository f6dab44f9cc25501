// The Linux source on a fake sysfs tree: a two-slot USB reader behind a hub
// (two logical units), an SD slot on the MMC bus and a SATA disk, read into
// the same connection texts and port ids the Mac's tools give.

#include "platform/linux_disk_source.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"
#include "utils/hardware_manager.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// df cannot be faked: the device of a path comes from a table.
class DevicesByPath : public DiskSourceWrapper {
 public:
  using DiskSourceWrapper::DiskSourceWrapper;
  // Keys are compared as exact text, so a test must look a volume up with the very string it was
  // stored under.
  std::map<std::string, std::string> devices;
  std::optional<std::string> device_of_path(const std::string& path) override {
    auto it = devices.find(path);
    if (it == devices.end()) return std::nullopt;
    return it->second;
  }
};

class LinuxDiskSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caches are reached through the class itself and outlive a test, so they are cleared
    // before and after each one. Otherwise an answer read from an earlier temporary tree could be
    // given for this one.
    HardwareManager::_reset_caches();
    const std::string hub = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
    const std::string reader = hub + "/2-1.3";
    usb_device("usb2", "devices/pci0000:00/0000:00:14.0/usb2", "xHCI Host Controller", "5000");
    usb_device("2-1", hub, "USB3.0 Hub", "5000");
    usb_device("2-1.3", reader, "Dual-Slot Reader", "5000");
    // The reader's interface directory gets a link beside the real devices, as in sysfs. The USB
    // tree test relies on it: a listing that took each link for a device would show a child below
    // the reader.
    fs::create_directories(sys / (reader + "/2-1.3:1.0"));
    fs::create_directory_symlink(sys / (reader + "/2-1.3:1.0"), sys / "bus/usb/devices/2-1.3:1.0");
    // Both disks share interface, host and target and differ only in the last number of 6:0:0:0
    // and 6:0:0:1. That number is the logical unit, the one thing that tells the two slots apart.
    block(reader + "/2-1.3:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb", {"sdb1"});
    block(reader + "/2-1.3:1.0/host6/target6:0:0/6:0:0:1/block/sdc", "sdc", {"sdc1"});
    block("devices/pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "mmcblk0", {"mmcblk0p1"});
    block("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda",
          {"sda1", "sda2"});
    block("devices/virtual/block/loop0", "loop0", {});
    // Each volume is entered twice: under its plain path, which the port id checks use, and under
    // a directory that exists below the temporary root, which the connection checks get from
    // mnt(). For /media/A the second key ends in mnt/media/A.
    for (auto [path, device] : {std::pair{"/media/A", "sdb1"},
                                {"/media/B", "sdc1"},
                                {"/media/SD", "mmcblk0p1"},
                                {"/home", "sda2"},
                                {"/media/IMG", "loop0"}}) {
      wrapper.devices[path] = device;
      fs::create_directories(root / ("mnt" + std::string(path)));
      wrapper.devices[(root / ("mnt" + std::string(path))).string()] = device;
    }
  }
  void TearDown() override { HardwareManager::_reset_caches(); }

  // Adds one device directory and its link in bus/usb/devices. The values end in a line break, as
  // sysfs gives them. A name can be added once per tree, because create_directory_symlink throws
  // when the link is already there.
  void usb_device(const std::string& name, const std::string& path, const std::string& product,
                  const std::string& speed) {
    write_file(sys / path / "product", product + "\n");
    write_file(sys / path / "speed", speed + "\n");
    fs::create_directories(sys / "bus/usb/devices");
    fs::create_directory_symlink(sys / path, sys / "bus/usb/devices" / name);
  }
  // Adds a disk with its partitions. The disk is linked from both class/block and block, a
  // partition from class/block alone, which is how sysfs sets a whole disk apart. Each partition
  // directory lies inside its disk's and holds its number counted from 1, so sda2 gets "2".
  void block(const std::string& path, const std::string& name, const std::vector<std::string>& parts) {
    fs::create_directories(sys / path);
    fs::create_directories(sys / "class/block");
    fs::create_directories(sys / "block");
    fs::create_directory_symlink(sys / path, sys / "class/block" / name);
    fs::create_directory_symlink(sys / path, sys / "block" / name);
    for (size_t i = 0; i < parts.size(); ++i) {
      write_file(sys / path / parts[i] / "partition", std::to_string(i + 1) + "\n");
      fs::create_directory_symlink(sys / path / parts[i], sys / "class/block" / parts[i]);
    }
  }
  // The path must begin with a slash, since it is joined to "mnt" as plain text.
  std::string mnt(const std::string& path) { return (root / ("mnt" + path)).string(); }

  // The order of these members matters. The paths are built from root, wrapper keeps the address
  // of source and scoped that of wrapper, so each must follow what it uses. Destruction runs the
  // other way, which ends scoped while the sources it refers to still exist.
  testing::TempDir root;
  fs::path sys = root.path() / "sys";
  LinuxDiskSource source{(root.path() / "sys").string(), "/proc/self/mountinfo"};
  DevicesByPath wrapper{&source};
  ScopedDiskSource scoped{&wrapper};
};

TEST_F(LinuxDiskSourceTest, WholeDisksFromSysfs) {
  // The last pair, sdz9, is not in the tree at all, so its answer can come only from the form of
  // the name.
  for (auto [in, out] : {std::pair{"sdb1", "sdb"},
                         {"sdb", "sdb"},
                         {"mmcblk0p1", "mmcblk0"},
                         {"loop0", "loop0"},
                         {"sdz9", "sdz"}}) {
    EXPECT_EQ(source.whole_disk_name(in), out) << in;
  }
  auto hw = source.disk_hardware("sdc");
  ASSERT_TRUE(hw);
  EXPECT_EQ(hw->bus_protocol, "USB");
  // The location is bus 2 as the top byte, then one hex digit for each port on the way: 2-1.3
  // gives 02, 1, 3 and zeros to the end.
  EXPECT_EQ(HardwareManager::location_id_from_device_tree_path(hw->device_tree_path), "0x02130000");
  EXPECT_FALSE(source.disk_hardware("sdz"));
  // Joined to class/block or block, this name leads back to a directory that exists. Checking for
  // existence alone would therefore accept it; it has to be refused as a disk name.
  EXPECT_FALSE(source.disk_hardware("../block"));
}

// For a USB disk the port id is the first four hex digits of the location and the logical unit:
// 0x02130000 and unit 1 give 0213-L1. The two slots share one connection text, so only the port id
// separates them. Disks on other buses all give "Internal".
TEST_F(LinuxDiskSourceTest, ConnectionTextsAndPortIds) {
  struct {
    std::string path;
    std::string conn;
    std::string port;
  } cases[] = {
      {"/media/A", "Dual-Slot Reader (5 Gb/s)", "0213-L0"},
      {"/media/B", "Dual-Slot Reader (5 Gb/s)", "0213-L1"},
      {"/media/SD", "內置或未知 (SD 讀卡槽)", "Internal"},
      {"/home", "內置或未知 (SATA)", "Internal"},
      {"/media/IMG", "內置或未知 (虛擬磁碟)", "Internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HardwareManager::get_connection_info(mnt(c.path)), c.conn) << c.path;
    EXPECT_EQ(HardwareManager::get_port_id(c.path), c.port) << c.path;
  }
}

// Each level fills one more digit of the location: the root 0x02000000, the hub on port 1
// 0x02100000, the reader on the hub's port 3 0x02130000. The at() calls throw on a missing child,
// so a broken chain fails the test instead of reading past the end.
TEST_F(LinuxDiskSourceTest, UsbTreeFollowsTheHubChain) {
  UsbListing usb = source.usb_devices();
  ASSERT_EQ(usb.status, UsbListing::Status::kOk);
  ASSERT_EQ(usb.entries.size(), 1u);
  EXPECT_EQ(usb.entries[0].location_id, "0x02000000");
  const UsbEntry& hub = usb.entries[0].items.at(0);
  EXPECT_EQ(hub.name, "USB3.0 Hub");
  EXPECT_EQ(hub.location_id, "0x02100000");
  const UsbEntry& reader = hub.items.at(0);
  EXPECT_EQ(reader.name, "Dual-Slot Reader");
  EXPECT_EQ(reader.location_id, "0x02130000");
  EXPECT_EQ(reader.link_speed, "5 Gb/s");
  EXPECT_TRUE(reader.items.empty());  // the interface is no device
}

TEST_F(LinuxDiskSourceTest, OneDeviceWithAnImpossibleSpeedSpoilsNoOther) {
  // This device is added without an entry for its root usb3, so it stands at the top level beside
  // usb2, which makes two entries. Its speed has twenty digits, more than a 64-bit integer holds.
  usb_device("3-1", "devices/pci0000:00/0000:00:14.0/usb3/3-1", "Odd Reader", "99999999999999999999");
  UsbListing usb = source.usb_devices();
  ASSERT_EQ(usb.status, UsbListing::Status::kOk);
  ASSERT_EQ(usb.entries.size(), 2u);
  for (const UsbEntry& e : usb.entries) {
    if (e.name == "Odd Reader") {
      EXPECT_FALSE(e.link_speed);  // unknown, shown as such
    } else {
      EXPECT_EQ(e.items.at(0).items.at(0).link_speed, "5 Gb/s");
    }
  }
}

// lsblk prints a label as the file system holds it: a FAT card labelled in a
// DOS code page gives bytes that are not UTF-8. That card is listed with the
// bad bytes replaced, and the others with it.
TEST(LinuxDiskSourceListingTest, LabelThatIsNotUtf8HidesNoCard) {
  testing::TempDir dir;
  // The shell's printf turns \220 into the single byte 0x90, which is not valid UTF-8 on its own.
  // The file system label therefore reaches the parser as raw bytes.
  write_file(dir / "bin" / "lsblk",
             "#!/bin/sh\n"
             "printf '{\"blockdevices\":[{\"name\":\"sdb\",\"type\":\"disk\",\"size\":1073741824,\"rm\":true,"
             "\"hotplug\":true,\"ro\":false,\"tran\":\"usb\",\"maj:min\":\"8:16\",\"children\":["
             "{\"name\":\"sdb1\",\"type\":\"part\",\"size\":1073741824,\"fstype\":\"vfat\","
             "\"label\":\"CAF\\220 1\",\"maj:min\":\"8:17\"}]},"
             "{\"name\":\"sdc\",\"type\":\"disk\",\"size\":2147483648,\"rm\":true,\"hotplug\":true,"
             "\"tran\":\"usb\",\"maj:min\":\"8:32\",\"label\":\"EOS_DIGITAL\"}]}\\n'\n");
  fs::permissions(dir / "bin" / "lsblk", fs::perms::owner_all);
  // The device numbers 8:17 and 8:32 tie these mounts to sdb1 and sdc. An escape is three octal
  // digits long, so \0401 is a space followed by the digit 1.
  write_file(dir / "mountinfo",
             "1 0 8:17 / /media/CAF\\220\\0401 rw - vfat /dev/sdb1 rw\n"
             "2 0 8:32 / /media/EOS_DIGITAL rw - exfat /dev/sdc rw\n");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH is put back right after the listing, before the first ASSERT, because a failing ASSERT
  // returns from the test at once and would leave the fake in place for later tests.
  setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
  testing::drain_bus();
  DiskListing listing = LinuxDiskSource((dir / "sys").string(), (dir / "mountinfo").string()).list_disks();
  setenv("PATH", path.c_str(), 1);

  EXPECT_TRUE(testing::take_log_records().empty());
  ASSERT_TRUE(listing.answered);
  ASSERT_FALSE(listing.parse_error) << *listing.parse_error;
  ASSERT_EQ(listing.disks.size(), 2u);
  ASSERT_EQ(listing.disks[0].partitions.size(), 1u);
  // The one bad byte becomes EF BF BD, the UTF-8 form of U+FFFD. The mount point below must keep
  // 0x90, or the path would no longer lead to the card.
  EXPECT_EQ(listing.disks[0].partitions[0].volume_name, "CAF\xEF\xBF\xBD 1");
  EXPECT_EQ(listing.disks[0].partitions[0].mount_point, "/media/CAF\x90 1");  // the path as it is
  EXPECT_EQ(listing.disks[1].mount_point, "/media/EOS_DIGITAL");
}

// A fake lsblk first on PATH for the life of the object: `listing` is what
// it prints for the listing, and the UUID query of any device prints `uuid`.
class FakeLsblk {
 public:
  // The script notes its arguments in the calls file before it answers, so a test can check which
  // devices were asked about. Both texts are placed inside single quotes in the script and so must
  // not contain one.
  FakeLsblk(const std::string& listing, const std::string& uuid) {
    write_file(dir_ / "bin" / "lsblk",
               "#!/bin/sh\n"
               "echo \"$*\" >> '" + (dir_ / "calls").string() + "'\n"
               "case \"$*\" in *UUID*) echo '" + uuid + "' ;; *) printf '%s\\n' '" + listing + "' ;; esac\n");
    fs::permissions(dir_ / "bin" / "lsblk", fs::perms::owner_all);
    setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), 1);
  }
  ~FakeLsblk() { setenv("PATH", path_.c_str(), 1); }
  std::string calls() const { return fs::exists(dir_ / "calls") ? testing::read_file(dir_ / "calls") : ""; }
  fs::path dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::string path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
};

// A partition's facts come typed, with the identity of a mounted volume.
TEST(LinuxDiskSourceListingTest, PartitionInfoIsTypedWithAMountedVolumesIdentity) {
  FakeLsblk lsblk(
      "{\"blockdevices\":[{\"name\":\"sdb\",\"type\":\"disk\",\"size\":1073741824,\"rm\":true,"
      "\"hotplug\":true,\"tran\":\"usb\",\"maj:min\":\"8:16\",\"children\":["
      "{\"name\":\"sdb1\",\"type\":\"part\",\"size\":536870912,\"fstype\":\"exfat\",\"maj:min\":\"8:17\"},"
      "{\"name\":\"sdb2\",\"type\":\"part\",\"size\":536870912,\"fstype\":\"vfat\","
      "\"parttypename\":\"EFI System\",\"maj:min\":\"8:18\"}]}]}",
      "0E2A-19F4");
  write_file(lsblk.dir() / "mountinfo", "1 0 8:17 / /media/CARD rw - exfat /dev/sdb1 rw\n");
  LinuxDiskSource source((lsblk.dir() / "sys").string(), (lsblk.dir() / "mountinfo").string());

  const auto card = source.partition_info("sdb1");
  ASSERT_TRUE(card);
  // No partition type name is given for sdb1, so its file system stands in. For sdb2 the name "EFI
  // System" is given and goes before vfat.
  EXPECT_EQ(card->partition_type, "exfat");
  EXPECT_EQ(card->mount_point, "/media/CARD");
  EXPECT_EQ(card->volume_uuid, "0E2A-19F4");
  const auto efi = source.partition_info("sdb2");
  ASSERT_TRUE(efi);
  EXPECT_EQ(efi->partition_type, "EFI System");
  EXPECT_EQ(efi->mount_point, "");
  EXPECT_FALSE(efi->volume_uuid);  // not mounted: the device is not probed
  EXPECT_EQ(lsblk.calls().find("/dev/sdb2"), std::string::npos) << lsblk.calls();
  EXPECT_FALSE(source.partition_info("sdb9"));
}

TEST(LinuxDiskSourceListingTest, AnUnreadableListingNamesLsblk) {
  // The fake succeeds but prints plain text instead of JSON, so the failure lies in the parsing.
  // It must give an empty card list and exactly one log record, which is why the bus is drained
  // first.
  FakeLsblk lsblk("lsblk: unknown column", "");
  LinuxDiskSource source((lsblk.dir() / "sys").string(), (lsblk.dir() / "mountinfo").string());
  ScopedDiskSource scoped(&source);
  testing::drain_bus();
  EXPECT_TRUE(VolumeManager::get_all_cards().empty());
  const auto records = testing::take_log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Failed to parse lsblk output: no block-device list");
}

}  // namespace
}  // namespace quorvel
