// End to end through the macOS source: small fake diskutil, system_profiler
// and ioreg programs first on PATH answer from fixture outputs whose mount
// points are temporary folders; the real df finds the folders' device.

#include "platform/mac_tools_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/mac_tool_parsers.h"
#include "test_support.h"
#include "utils/hardware_manager.h"
#include "utils/volume_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: it would match at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// SetUp turns the fixtures into answers under the tools folder, with mount points moved into the
// volumes folder. PATH and the hardware caches belong to the whole process, so TearDown puts both
// back for the next test.
class MacToolsSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::drain_bus();
    HardwareManager::_reset_caches();
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (std::string(QUORVEL_TEST_DIR) + "/fake_tools/macos:" + old_path_).c_str(), 1);
    setenv("FAKE_MAC_TOOLS_DIR", tools.path().c_str(), 1);

    const fs::path fixtures = fs::path(QUORVEL_TEST_DIR) / "fixtures" / "macos";
    // Joining with an empty name adds the trailing slash, so that replacing "/Volumes/" turns
    // /Volumes/SONY into <temporary folder>/SONY.
    const std::string volumes = (this->volumes.path() / "").string();
    for (const char* name :
         {"NIKON Z 6", "DATA", "EOS_DIGITAL", "Untitled", "SONY", "BOOTCAMP", "Installer"}) {
      fs::create_directories(this->volumes / name);
      mounted_ += (this->volumes / name).string() + "\n";
    }
    write_file(tools / "mounted", mounted_);
    write_file(tools / "list.plist",
               replace_all(read_file(fixtures / "diskutil_list.plist"), "/Volumes/", volumes));
    write_file(tools / "info-disk8s1.txt",
               replace_all(read_file(fixtures / "diskutil_info_disk8s1.txt"), "/Volumes/", volumes));
    // Every folder lies on the disk df names; it stands for the dual-slot reader.
    auto device = MacToolsSource().device_of_path(this->volumes.path().string());
    // A fatal failure in SetUp also skips the test body, and the next line dereferences the
    // device.
    ASSERT_TRUE(device) << "df -P gave no device";
    // df may name a slice, while the info file and the registry entry below are named after the
    // whole disk.
    disk_ = mac_whole_disk_name(*device);
    write_file(tools / ("info-" + disk_ + ".plist"), read_file(fixtures / "diskutil_info_disk7.plist"));
    write_file(tools / "usb.json", read_file(fixtures / "system_profiler_usb.json"));
    // The surrounding tags are part of the search, so only the exact name disk7 changes and a
    // slice such as disk7s1 would not.
    write_file(tools / "ioreg.plist",
               replace_all(read_file(fixtures / "ioreg.plist"), "<string>disk7</string>",
                           "<string>" + disk_ + "</string>"));
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_MAC_TOOLS_DIR");
    HardwareManager::_reset_caches();
  }
  // The programs the fakes were run as, with their arguments, one call each.
  std::vector<std::vector<std::string>> calls() {
    // The log holds one argument per line and a blank line after each call. The lines "diskutil",
    // "list", "-plist" and a blank one give one call of three words. The program's path is cut to
    // its file name, and no log file means no calls.
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> call;
    std::istringstream in(fs::exists(tools / "calls") ? read_file(tools / "calls") : "");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) {
        call[0] = fs::path(call[0]).filename().string();
        out.push_back(call);
        call.clear();
      } else {
        call.push_back(line);
      }
    }
    return out;
  }
  int count_calls(const std::string& program) {
    int n = 0;
    // The comparison adds 0 or 1. The log is read again each time, so the count covers the calls
    // made up to now.
    for (const auto& c : calls()) n += c[0] == program;
    return n;
  }

  testing::TempDir tools;
  testing::TempDir volumes;
  std::string old_path_;
  std::string mounted_;
  std::string disk_;
  MacToolsSource source;
  // Declared after source, so it is destroyed first and does not outlive the object it points to.
  ScopedDiskSource scoped{&source};
};

TEST_F(MacToolsSourceTest, ScanListsTheCardsOfTheListingInIdentifierOrder) {
  write_file(volumes / "NIKON Z 6" / "SN.txt", "20260212_102201_NIKON-Z-6_7\n");
  write_file(volumes / "SONY" / "SN.txt", "20251224_NA_NA_3");
  // This card has media but no SN.txt. The scan is expected to create one, which is read back
  // below for the comparison.
  write_file(volumes / "EOS_DIGITAL" / "DCIM" / "100CANON" / "MVI_0001.MP4", "video");

  std::vector<SDCard> cards = VolumeManager::get_all_cards();
  std::vector<std::string> seen;
  for (const auto& c : cards) {
    char size[32];
    snprintf(size, sizeof size, "%.1f", c.size_gb);
    seen.push_back(fs::path(c.mount_point).filename().string() + "|" + c.volume_name + "|" + size + "|" +
                   c.sn.value_or("-") + "|" + c.port_id + "|" + c.conn_info.value_or("-"));
  }
  const std::string conn = "Dual-Slot Reader (5 Gb/s)";
  std::string eos_sn = read_file(volumes / "EOS_DIGITAL" / "SN.txt");
  // Identifiers sort as text: SONY is on disk10 and NIKON Z 6 on disk4, and "disk10" comes before
  // "disk4" because '1' is less than '4'. The BOOTCAMP and Installer folders exist too but must
  // not be listed. The port starts with the first four digits of the reader's location, 0213.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "SONY|SONY|238.5|20251224_NA_NA_3|0213-L0|" + conn,
                      "NIKON Z 6|NIKON Z 6|59.5|20260212_102201_NIKON-Z-6_7|0213-L0|" + conn,
                      "DATA|DATA|50.0|-|0213-L0|" + conn,
                      "EOS_DIGITAL|EOS_DIGITAL|119.1|" + eos_sn + "|0213-L0|" + conn,
                      "Untitled|Untitled|29.7|-|0213-L0|" + conn,
                  }));
  // The part of the serial text before its first underscore.
  EXPECT_EQ(cards[1].date, "20260212");
  EXPECT_FALSE(cards[2].has_media);

  // One listing, one query for the partition listed without a mount point,
  // and the USB and registry trees asked once for all five cards.
  auto all = calls();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], (std::vector<std::string>{"diskutil", "list", "-plist"}));
  int partition_queries = 0;
  for (const auto& c : all) {
    // Counts the plain "diskutil info <device>" calls. The size is tested first, so shorter calls
    // are not indexed past their end.
    partition_queries += c.size() == 3 && c[1] == "info" && c[2] != "-plist";
  }
  EXPECT_EQ(partition_queries, 1);
  EXPECT_EQ(count_calls("system_profiler"), 1);
  EXPECT_EQ(count_calls("ioreg"), 1);
}

TEST_F(MacToolsSourceTest, EjectPassesTheMountPointAsOneArgument) {
  // The name has spaces, so a command line split at blanks would show up as extra arguments in the
  // logged call.
  std::string nikon = (volumes / "NIKON Z 6").string();
  EXPECT_TRUE(VolumeManager::eject(nikon));
  EXPECT_EQ(calls().back(), (std::vector<std::string>{"diskutil", "unmount", nikon}));
  EXPECT_FALSE(VolumeManager::eject(nikon));  // no longer mounted
  auto records = testing::take_log_records();
  // One record for the eject that worked and two for the one that failed. Fatal, because each is
  // indexed below.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "已成功退出磁碟: " + nikon);
  EXPECT_EQ(records[1].message, "[eject] Unmount failed for " + nikon);
  EXPECT_EQ(records[2].level, "ERROR");
  EXPECT_EQ(records[2].message, "退卡失敗 (" + nikon + "): 退卡工具回報錯誤 (結束碼 1)");
}

TEST_F(MacToolsSourceTest, FailingOrGarbledToolsGiveFallbacks) {
  write_file(tools / "list.plist", "Unable to run because unable to use the DiskManagement framework.");
  EXPECT_TRUE(VolumeManager::get_all_cards().empty());
  auto records = testing::take_log_records();
  ASSERT_FALSE(records.empty());
  // rfind with position 0 tests for a prefix, which leaves the parser's own error text after it
  // open.
  EXPECT_EQ(records.back().message.rfind("Failed to parse diskutil plist: ", 0), 0u);

  // Without the disk's info and the registry tree, nothing ties the folder to a reader, although
  // usb.json is still there. Both queries then answer with their fallback texts.
  fs::remove(tools / ("info-" + disk_ + ".plist"));
  fs::remove(tools / "ioreg.plist");
  std::string card = (volumes / "SONY").string();
  EXPECT_EQ(HardwareManager::get_connection_info(card), "內置或未知 (介面不明)");
  EXPECT_EQ(HardwareManager::get_port_id(card), "Internal");
  EXPECT_FALSE(MacToolsSource().device_of_path((volumes / "gone").string()));
}

}  // namespace
}  // namespace quorvel
