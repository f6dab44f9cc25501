// Connection texts and port ids from disk, USB and registry facts, the
// location-id rules, and the two 5-second caches shared between threads.

#include "utils/hardware_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_disk_source.h"
#include "platform/mac_tool_parsers.h"
#include "test_support.h"

namespace quorvel {
namespace {

using testing::FakeDiskSource;

std::string fixture(const std::string& name) {
  return testing::read_file(std::string(QUORVEL_TEST_DIR) + "/fixtures/macos/" + name);
}

// HardwareManager keeps its caches and clock in static state that outlasts a test, so both are
// reset before and after. Facts come from recorded tool output held in a fake source, and time
// moves only when a test changes now.
class HardwareManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HardwareManager::_reset_caches();
    // The lambda reads this fixture's now, so TearDown has to replace the clock before the fixture
    // is destroyed.
    HardwareManager::_set_clock([this] { return now; });
    source.usb = parse_usb_profile_json(fixture("system_profiler_usb.json"));
    source.registry_dump = parse_ioreg_plist(fixture("ioreg.plist"));
    for (const char* disk : {"disk0", "disk4", "disk7", "disk8", "disk10"}) {
      source.hardware[disk] =
          *parse_disk_info_plist(fixture(std::string("diskutil_info_") + disk + ".plist"));
    }
    // Drops log records left by earlier tests; some tests below count the exact number of lines.
    testing::drain_bus();
  }
  void TearDown() override {
    HardwareManager::_set_clock({});
    HardwareManager::_reset_caches();
  }
  // A real folder standing for a volume on disk_id.
  std::string volume_on(const std::string& disk_id) {
    std::string path = (dir / disk_id).string();
    std::filesystem::create_directories(path);
    // The fake source learns which disk the folder is on; a folder made without this entry has no
    // known disk.
    source.devices[path] = disk_id;
    return path;
  }

  // Seconds, compared with the five-second cache age.
  double now = 1000.0;
  FakeDiskSource source;
  // Declared after source and so destroyed before it: the pointer held here never outlives its
  // target.
  ScopedDiskSource scoped{&source};
  testing::TempDir dir;
};

// The hex digits after "@" are filled with zeros on the right to eight places: "223" becomes
// 0x22300000. Nine digits stay as they are and letters keep their case. No "@", no digits or a
// character that is not hex gives no location.
TEST(HardwareLocationTest, DeviceTreePathEndingGivesPaddedLocation) {
  struct {
    const char* path;
    std::optional<std::string> location;
  } cases[] = {
      {"IODeviceTree:/arm-io/usb-drd0-port-hs@1", "0x10000000"},
      {"IODeviceTree:/arm-io/usb-drd2-port-ss@223", "0x22300000"},
      {"IODeviceTree:/usb@02130000", "0x02130000"},
      {"IODeviceTree:/usb@123456789", "0x123456789"},
      {"IODeviceTree:/usb@abCD", "0xabCD0000"},
      {"IODeviceTree:/arm-io/ans", std::nullopt},
      {"IODeviceTree:/usb@", std::nullopt},
      {"IODeviceTree:/usb@12g4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HardwareManager::location_id_from_device_tree_path(c.path), c.location) << c.path;
  }
}

TEST_F(HardwareManagerTest, ConnectionTexts) {
  source.hardware["disk20"] = {"IODeviceTree:/usb@1", "USB"};         // matches 0x1000…
  source.hardware["disk21"] = {"IODeviceTree:/usb@99990000", "USB"};  // no USB entry
  source.hardware["disk22"] = {"IODeviceTree:/usb@00100000", ""};     // no protocol text
  // An entry with a name but no speed: disk20 ends in "@1", which pads to this location, so its
  // text has the name and the unknown-speed wording.
  UsbEntry no_speed;
  no_speed.location_id = "0x10000000";
  no_speed.name = "Card Reader";
  source.usb.entries.push_back(no_speed);
  struct {
    std::string disk;
    std::string text;
  } cases[] = {
      {"disk4s1", "SD Card Reader (480 Mb/s)"},
      {"disk7s1", "Dual-Slot Reader (5 Gb/s)"},
      {"disk10", "USB (10 Gb/s)"},  // matched entry without a name
      {"disk0s2", "內置或未知 (Apple 內部匯流排)"},
      {"disk20", "Card Reader (未知速度)"},
      {"disk21", "USB (未知速度)"},
      {"disk99", "內置或未知 (介面不明)"},  // the disk query does not know it (a network share)
  };
  for (const auto& c : cases) {
    // Most volumes are on slices such as disk4s1 while the facts are stored under disk4, so the
    // lookup has to get from the slice to the whole disk.
    EXPECT_EQ(HardwareManager::get_connection_info(volume_on(c.disk)), c.text) << c.disk;
  }
  // A folder that does not exist and an empty path share one answer, different from the one for an
  // existing folder on no known disk, checked at the end.
  EXPECT_EQ(HardwareManager::get_connection_info((dir / "no such folder").string()), "位置未知");
  EXPECT_EQ(HardwareManager::get_connection_info(""), "位置未知");

  // Every bus a disk without a USB location reports is named in Chinese;
  // technical names stay as they are known.
  const struct {
    std::string protocol;
    std::string text;
  } buses[] = {
      {"Secure Digital", "內置或未知 (SD 讀卡槽)"}, {"Virtual", "內置或未知 (虛擬磁碟)"},
      {"Virtual Interface", "內置或未知 (虛擬磁碟)"}, {"Disk Image", "內置或未知 (磁碟映像檔)"},
      {"VirtIO", "內置或未知 (虛擬機磁碟 VirtIO)"}, {"PCI-Express", "內置或未知 (PCIe)"},
      {"NVMe", "內置或未知 (NVMe)"}, {"Unknown", "內置或未知 (介面不明)"},
      {"", "內置或未知 (介面不明)"}, {"Some New Bus", "內置或未知 (介面不明)"},
  };
  for (const auto& bus : buses) {
    // The same disk gets a new protocol each round while the clock stands still. The texts still
    // change, so disk facts are not held by the five-second caches.
    source.hardware["disk30"] = {"IODeviceTree:/arm-io/ans", bus.protocol};
    EXPECT_EQ(HardwareManager::get_connection_info(volume_on("disk30")), bus.text) << bus.protocol;
  }
  std::filesystem::create_directories(dir / "unknown");
  EXPECT_EQ(HardwareManager::get_connection_info((dir / "unknown").string()), "無法識別磁碟");
}

// A port id is the location's digits, then "-L" and the logical unit if there is one: "0213-L1",
// but plain "001" without a unit. Two units on one reader thus get different ids.
TEST_F(HardwareManagerTest, PortIdForms) {
  struct {
    std::string disk;
    std::string port;
  } cases[] = {
      {"disk10s1", "223-L0"}, {"disk7s1", "0213-L0"},
      {"disk8s1", "0213-L1"},  // the unit number only inside Protocol Characteristics
      {"disk4s1", "001"},     {"disk0s2", "Internal"},  // no locationID above the disk
      {"disk42", "Internal"},                           // not in the registry
  };
  for (const auto& c : cases) EXPECT_EQ(HardwareManager::get_port_id(volume_on(c.disk)), c.port) << c.disk;
  // No disk is known for this path, which is "Unknown"; a known disk without a USB location is
  // "Internal".
  EXPECT_EQ(HardwareManager::get_port_id((dir / "elsewhere").string()), "Unknown");

  // Location 0 and a unit nearer the disk than another one.
  RegistryNode disk;
  // The tree is built from the disk outwards, because putting a node into children copies it;
  // later changes to the local variable would not reach the copy.
  disk.bsd_name = "disk30";
  RegistryNode unit;
  unit.logical_unit = 3;
  unit.children = {disk};
  RegistryNode outer_unit;
  outer_unit.logical_unit = 7;
  // Zero is a real location and not a missing one. The unit comes from the nearer node (3, not 7)
  // and the location from further up, giving "0-L3".
  outer_unit.location_id = 0;
  outer_unit.children = {unit};
  source.registry_dump.root.children.push_back(outer_unit);
  // The cases above left a fresh registry tree in the cache; ten seconds make it stale, so the
  // added nodes are read.
  now += 10;
  EXPECT_EQ(HardwareManager::get_port_id(volume_on("disk30s1")), "0-L3");
}

TEST_F(HardwareManagerTest, BrokenRegistryGivesInternalWithDebugLines) {
  RegistryNode disk;
  disk.bsd_name = "disk31";
  RegistryNode bad;
  // The unreadable value sits on the disk's parent, so it is met only on the way up from the disk.
  bad.bad_value = "locationID is not a whole number";
  bad.children = {disk};
  source.registry_dump.root.children.push_back(bad);
  EXPECT_EQ(HardwareManager::get_port_id(volume_on("disk31")), "Internal");
  auto records = testing::take_log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "DEBUG");
  EXPECT_EQ(records[0].message, "解析 ioreg 硬體細節失敗 disk31: locationID is not a whole number");

  // An unreadable dump keeps the previous tree; with none, everything is internal.
  HardwareManager::_reset_caches();
  source.registry_dump = parse_ioreg_plist("ioreg: (iokit/common) not permitted");
  // With the registry readable this disk gives "0213-L0"; the caches were just emptied, so no
  // earlier tree can supply that.
  EXPECT_EQ(HardwareManager::get_port_id(volume_on("disk7s1")), "Internal");
  records = testing::take_log_records();
  ASSERT_EQ(records.size(), 1u);
  // rfind with position 0 tests for a prefix; the parser's own wording after it is left open.
  EXPECT_EQ(records[0].message.rfind("解析 ioreg 緩存失敗: ", 0), 0u) << records[0].message;
}

TEST_F(HardwareManagerTest, CachesAreReusedForFiveSecondsAndSurviveFailedRefreshes) {
  std::string card = volume_on("disk7s1");
  EXPECT_EQ(HardwareManager::get_connection_info(card), "Dual-Slot Reader (5 Gb/s)");
  EXPECT_EQ(HardwareManager::get_port_id(card), "0213-L0");
  // The clock goes from 1000 to 1004.9, within five seconds, so both counters stay at 1; the next
  // step takes it to 1005.9 and past the limit.
  now += 4.9;
  EXPECT_EQ(HardwareManager::get_connection_info(card), "Dual-Slot Reader (5 Gb/s)");
  EXPECT_EQ(HardwareManager::get_port_id(card), "0213-L0");
  EXPECT_EQ(source.usb_queries, 1);
  EXPECT_EQ(source.registry_queries, 1);

  // Stale: asked again. The tools now fail, so the old trees stay in use.
  now += 1.0;
  // Empty results stand for tools that gave nothing. They count as queries but do not replace the
  // trees.
  source.usb = UsbListing{};
  source.registry_dump = RegistryDump{};
  EXPECT_EQ(HardwareManager::get_connection_info(card), "Dual-Slot Reader (5 Gb/s)");
  EXPECT_EQ(HardwareManager::get_port_id(card), "0213-L0");
  EXPECT_EQ(source.usb_queries, 2);
  EXPECT_EQ(source.registry_queries, 2);

  // An unreadable USB profile empties the cache and is asked again next time.
  source.usb = parse_usb_profile_json("not json");
  EXPECT_EQ(HardwareManager::get_connection_info(card), "USB (未知速度)");
  EXPECT_EQ(HardwareManager::get_connection_info(card), "USB (未知速度)");
  // The clock has not moved since the second query, yet both calls asked again: neither the failed
  // refresh nor the unreadable profile made the cache count as fresh.
  EXPECT_EQ(source.usb_queries, 4);
}

TEST_F(HardwareManagerTest, ThreadsShareTheCachesWhileTheyAreReplaced) {
  // Both folders are registered before the threads start, as volume_on writes to the fake source's
  // map.
  std::string reader = volume_on("disk8s1");
  std::string sd = volume_on("disk4s1");
  HardwareManager::_set_clock({});  // real time; every call below may refresh
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads start; the rest is by
    // reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // One thread empties the caches 15 times (i = 0, 20 ... 280) while the others read. A
        // reader that saw an emptied or half-filled tree would get a different port or text and
        // set the flag.
        if (t == 0 && i % 20 == 0) HardwareManager::_reset_caches();
        if (HardwareManager::get_port_id(reader) != "0213-L1" ||
            HardwareManager::get_connection_info(sd) != "SD Card Reader (480 Mb/s)") {
          wrong = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace quorvel
