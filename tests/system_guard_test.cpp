// The copy guard: its readings of smartctl, iostat, df and dmesg output, the
// kernel-message cursor, and the guard itself driven through stand-in tools
// first on PATH (tests/fake_tools/guard), with its disk cache in a folder of
// the test's own.

#include "core/system_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "card_image.h"
#include "config/config.h"
#include "core/backup_controller.h"
#include "core/dmesg_cursor.h"
#include "core/guard_cache.h"
#include "core/guard_readings.h"
#include "core/guard_tool.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "platform/linux_disk_source.h"
#include "platform/mac_tools_source.h"
#include "run_records.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::start_run;
using testing::logged;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// ---- Readings ----

const char* const kAtaTable =
    "ID# ATTRIBUTE_NAME          FLAG     VALUE WORST THRESH TYPE      UPDATED  WHEN_FAILED RAW_VALUE\n"
    "  9 Power_On_Hours          0x0032   095   095   000    Old_age   Always       -       4321\n"
    "190 Airflow_Temperature_Cel 0x0032   059   045   045    Old_age   Always   FAILING_NOW 77\n";

// The disk's temperature attribute up to its raw value.
const std::string kHotDisk =
    "194 Temperature_Celsius     0x0022   041   055   000    Old_age   Always       -       ";

// A temperature line can end in three ways. A line with a number gives that number, output with no
// temperature line gives nullopt, and a line whose value is no number throws. check_temperature
// relies on the last two being different: nullopt leaves the shown value alone, while a throw
// shows "N/A".
TEST(GuardReadingsTest, TemperatureLines) {
  const std::string ata = kAtaTable;
  const struct {
    std::string output;
    std::optional<int> degrees;
  } cases[] = {
      {ata + kHotDisk + "41\n", 41},
      // The Min/Max note is no current reading.
      {ata + kHotDisk + "41 (Min/Max 20/55)", 41},
      {ata + kHotDisk + "36 (0 18 0 0 0)", 36},
      {"SMART/Health Information (NVMe Log 0x02)\nCritical Warning:                   0x00\n"
       "Temperature:                        38 Celsius\nTemperature Sensor 1:               45 Celsius\n",
       38},
      {"Current Drive Temperature:     30 C\nDrive Trip Temperature:        68 C\n", 30},
      {ata, std::nullopt},  // an airflow sensor is not the disk
      {"", std::nullopt},
  };
  // Every ATA case starts with kAtaTable, whose airflow row ends in 77. A parser that took any row
  // with "Temperature" in its name would return 77 where 41, 36 or nullopt is expected.
  for (const auto& c : cases) EXPECT_EQ(smart_temperature(c.output), c.degrees) << c.output;
  EXPECT_THROW(smart_temperature("194 Temperature_Celsius 0x0022 ok ok ok Old_age Always - n/a"),
               std::runtime_error);
  EXPECT_THROW(smart_temperature("Temperature: unknown"), std::runtime_error);
}

// Two reports for the same device. The first row holds 416.60 and the second 2.50, so a reader
// that stops at the first match gives a visibly different answer from one that goes on to the last
// report.
const char* const kLinuxIostat =
    "Linux 6.1.0-18-amd64 (studio) \t02/12/2026 \t_x86_64_\t(8 CPU)\n\n"
    "Device             tps    kB_read/s    kB_wrtn/s    kB_dscd/s    kB_read    kB_wrtn    kB_dscd\n"
    "sdb              416.60     49440.96     24796.11         0.00  548061973  274869328          0\n\n\n"
    "Device             tps    kB_read/s    kB_wrtn/s    kB_dscd/s    kB_read    kB_wrtn    kB_dscd\n"
    "sdb                2.50         0.00        40.00         0.00          0         40          0\n\n";

// The macOS layout names the disk in the heading only, and the rate is the second column. The last
// row "16.00 7 0.11" therefore means 7 operations per second, and the device must be matched
// against the heading, since the rows carry no name.
const char* const kMacIostat =
    "              disk4 \n"
    "    KB/t  tps  MB/s \n"
    "   25.43  612  0.30 \n"
    "   16.00    7  0.11 \n";

// The device name selects the row and the last matching row wins. Output without a row for the
// device is nullopt, not zero and not an error, which also covers a macOS table headed by another
// disk.
TEST(GuardReadingsTest, OperationsPerSecondFromTheLastReport) {
  const struct {
    std::string output, device;
    std::optional<double> ops;
  } cases[] = {
      // The first report is the average since boot, the second the last second.
      {kLinuxIostat, "sdb", 2.5},
      {kMacIostat, "disk4", 7},
      {"Device:            tps    kB_read/s    kB_wrtn/s    kB_read    kB_wrtn\n"
       "sda              900.00         1.00         2.00          1          2\n"
       "sdb               12.00         1.00         2.00          1          2\n",
       "sdb", 12},
      // A device iostat does not know: headers only.
      {"Linux 6.1.0 (studio)\n\nDevice  tps  kB_read/s\n\n\nDevice  tps  kB_read/s\n", "sdz", std::nullopt},
      {"", "sdb", std::nullopt},
      {kMacIostat, "disk9", std::nullopt},  // rows of another disk
  };
  for (const auto& c : cases) EXPECT_EQ(iostat_ops_per_second(c.output, c.device), c.ops) << c.output;
  // The whole field has to be a number. Reading only the leading part of "1.5.0" would quietly
  // give 1.5, so a field with anything left over must throw, just like "n/a".
  EXPECT_THROW(iostat_ops_per_second("Device tps kB_read/s\nsdb 1.5.0 0.00\n", "sdb"), std::runtime_error);
  EXPECT_THROW(iostat_ops_per_second("Device tps kB_read/s\nsdb n/a 0.00\n", "sdb"), std::runtime_error);

  // Exact halves go to the even neighbour, so 2.5 becomes "2" and 3.5 becomes "4", while 2.51 is
  // past the half and becomes "3". The text is for display; check_iops still returns the unrounded
  // value.
  for (auto [value, text] : {std::pair{2.5, "2"}, {3.5, "4"}, {2.51, "3"}, {500.4, "500"}, {0.0, "0"}}) {
    EXPECT_EQ(whole_number_text(value), text) << value;
  }
}

// The device is the first field of the line below the heading, whatever block size the heading
// names. A network share is returned as df prints it; turning that into "no disk" is left to
// get_mount_disk. A heading alone gives nullopt.
TEST(GuardReadingsTest, DeviceOfDfAndKernelErrorLines) {
  EXPECT_EQ(df_device("Filesystem 512-blocks Used Available Capacity Mounted on\n"
                      "/dev/disk4s1 124735488 1024 124734464 1% /Volumes/BACKUP\n"),
            "/dev/disk4s1");
  EXPECT_EQ(df_device("Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                      "//guest@nas/share 1000 10 990 1% /Volumes/share\n"),
            "//guest@nas/share");
  EXPECT_EQ(df_device("Filesystem 1024-blocks Used Available Capacity Mounted on"), std::nullopt);

  // The wording decides, not the disk's name: the fourth case mentions sdb twice and is still no
  // error. "Reset" is written with a capital here, and no lines at all count as no error.
  const struct {
    std::vector<std::string> lines;
    bool error;
  } cases[] = {
      {{"[ 12.1] blk_update_request: I/O error, dev sdb, sector 2048"}, true},
      {{"[ 12.1] usb 2-1: Reset high-speed USB device number 3 using xhci_hcd"}, true},
      {{"disk4: Disk Not Ejected Properly"}, true},
      {{"[ 12.1] sd 2:0:0:0: [sdb] 1953525168 512-byte logical blocks", "EXT4-fs (sdb1): mounted"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mentions_io_error(c.lines), c.error) << ::testing::PrintToString(c.lines);
}

// One cursor goes through all these looks in order, so each expectation depends on the calls
// before it. The cursor gets the complete kernel buffer each time and has to find where the part
// it already handed out ends.
TEST(DmesgCursorTest, HandsOutOnlyWhatFollowsTheLastLook) {
  using Lines = std::vector<std::string>;
  DmesgCursor cursor;
  EXPECT_EQ(cursor.take_new_lines("[1.0] a\n[2.0] b\n"), (Lines{"[1.0] a", "[2.0] b"}));  // first look: all
  EXPECT_EQ(cursor.take_new_lines("[1.0] a\n[2.0] b\n"), Lines{});
  EXPECT_EQ(cursor.take_new_lines("[1.0] a\n[2.0] b\n[3.0] c\n"), Lines{"[3.0] c"});
  // The buffer wrapped: the oldest lines are gone, the tail seen is still there.
  EXPECT_EQ(cursor.take_new_lines("[2.0] b\n[3.0] c\n[4.0] d\n"), Lines{"[4.0] d"});
  // Wrapped so far that only the last lines seen are left, at its start.
  EXPECT_EQ(cursor.take_new_lines("[3.0] c\n[4.0] d\n[5.0] e\n"), Lines{"[5.0] e"});
  // Cleared by someone else: what is there now is all new.
  EXPECT_EQ(cursor.take_new_lines("[9.0] x\n"), Lines{"[9.0] x"});
  // An empty reading hands out nothing but does not make the cursor forget its place. On the next
  // look "[9.0] x" still counts as seen and only "[9.5] y" is new.
  EXPECT_EQ(cursor.take_new_lines(""), Lines{});
  EXPECT_EQ(cursor.take_new_lines("[9.0] x\n[9.5] y\n"), Lines{"[9.5] y"});

  // Without time stamps a message repeated word for word is still news.
  DmesgCursor plain;
  // mark() takes the present content as seen without handing it out, as is needed at the start of
  // a run. The seen lines are then x, reset. In "x, reset, y, reset" that pair matches at the
  // start, leaving y and reset as news; matching the last line alone would find the final "reset"
  // and lose both.
  plain.mark("x\nreset\n");
  EXPECT_EQ(plain.take_new_lines("x\nreset\n"), Lines{});
  EXPECT_EQ(plain.take_new_lines("x\nreset\ny\nreset\n"), (Lines{"y", "reset"}));
}

// ---- The guard with stand-in tools ----

// Records what the pause loop shows; `on_refresh` runs after each redraw.
class RecordingDisplay : public GuardDisplay {
 public:
  using Shown = std::tuple<std::string, std::string, std::string, std::string>;
  std::vector<Shown> shown;
  int refreshes = 0;
  // Called with the number of redraws so far, starting at 1. It runs inside refresh(), on the
  // thread of the pause loop, so a test can change a tool's answer between two checks without
  // depending on timing.
  std::function<void(int)> on_refresh;

  void show(const std::string& speed, const std::string& iops, const std::string& temp,
            const std::string& status) override {
    shown.emplace_back(speed, iops, temp, status);
  }
  void refresh() override {
    ++refreshes;
    if (on_refresh) on_refresh(refreshes);
  }
};

class SystemGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset_to_defaults(false);
    config.COPY_GUARD_ENABLED.set(true);  // for the runs some tests start
    init_guard("", true);  // no run of an earlier test to set up for
    testing::drain_bus();
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the fallback to an empty text.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    set_path(std::string(QUORVEL_TEST_DIR) + "/fake_tools/guard:" + saved_path_);
    // The guard's cached disk name goes below this folder, so a test neither reads nor overwrites
    // the cache of the user who runs it.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("FAKE_GUARD_DIR", answers_.c_str(), 1);
    fs::create_directories(answers_);
  }
  void TearDown() override {
    set_path(saved_path_);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("FAKE_GUARD_DIR");
    config.reset_to_defaults(false);
    testing::drain_bus();
  }
  void set_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  // What a stand-in tool prints and its exit status; replaced whole, so a
  // tool running at that moment reads the old answer or the new one.
  void answer(const std::string& tool, const std::string& output, int status = 0) {
    // The new output is written under another name in the same folder, because a rename there
    // swaps the file in one step. Writing to the .out file directly would let a running tool read
    // half an answer.
    write_file(answers_ / (tool + ".out.new"), output);
    write_file(answers_ / (tool + ".status"), std::to_string(status));
    fs::rename(answers_ / (tool + ".out.new"), answers_ / (tool + ".out"));
  }
  void hot(int degrees) { answer("smartctl", kHotDisk + std::to_string(degrees) + "\n"); }
  // The first report always says 1.00 and only the second carries the given rate, so a test that
  // sees 1 knows the wrong report was read. The row is for sdz, which means this helper only suits
  // tests whose disk is /dev/sdz.
  void busy(const std::string& tps) {
    answer("iostat", "Device tps kB_read/s\nsdz 1.00 0.00\n\nDevice tps kB_read/s\nsdz " + tps + " 0.00\n");
  }
  void df_says(const std::string& device) {
    answer("df", "Filesystem 1024-blocks Used Available Capacity Mounted on\n" + device +
                     " 1000 10 990 1% /mnt/backup\n");
  }
  // The argument vectors the stand-ins were run with, in order; then forgets them.
  std::vector<std::vector<std::string>> take_calls() {
    // The log holds one argument per line and an empty line after each call. The list starts with
    // one open entry, and each empty line opens another: "df", "-P", "" gives {df, -P} and an
    // empty entry.
    std::vector<std::vector<std::string>> calls(1);
    if (fs::exists(answers_ / "calls")) {
      std::istringstream in(read_file(answers_ / "calls"));
      for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
          calls.emplace_back();
        } else {
          calls.back().push_back(line);
        }
      }
      fs::remove(answers_ / "calls");
    }
    // Drops the entry left open after the last call's empty line. Without a log file this is the
    // entry made at the start, so the result is then an empty list.
    calls.pop_back();
    return calls;
  }
  // A disk that is fit: 40 °C, idle, nothing new from the kernel.
  void fit_disk_cached() {
    // The answers must be in place before init_guard, which asks df for the disk and takes the
    // present kernel messages as already seen. The dmesg line given here therefore never counts as
    // new later, as long as a test keeps it at the head of its own answers.
    df_says("/dev/sdz1");
    hot(40);
    busy("0.00");
    answer("dmesg", "[1.0] sd 2:0:0:0: [sdz] Attached SCSI disk\n");
    ScopedDiskSource linux_names(&linux_source_);
    init_guard((dir_ / "work").string(), true);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(get_cached_disk(), "/dev/sdz");
    // Forgets the calls made by the set-up, so a test can count its own from zero.
    take_calls();
  }

  TempDir dir_;
  // Built from dir_, so it has to stay declared after it; members are initialised in the order of
  // their declaration. The same holds for linux_source_ and no_sysfs_ below.
  fs::path answers_ = dir_ / "answers";
  std::string saved_path_;
  TempDir no_sysfs_;  // the Linux source then knows partitions by their names
  LinuxDiskSource linux_source_{no_sysfs_.path().string(), "/proc/self/mountinfo"};
};

// Each row sends a df device through get_mount_disk and checks the returned disk, the bytes in the
// cache file and what get_cached_disk reads back. The same suffix rule does not fit both systems:
// macOS loses only the last "s1", while Linux needs "p2" removed from nvme0n1p2 but just "1" from
// sdb1.
TEST_F(SystemGuardTest, WholeDiskOfTheWorkingFolderIsCachedForThisUserOnly) {
  MacToolsSource mac;
  const struct {
    DiskSource* source;
    std::string df_device;
    std::optional<std::string> disk;
  } cases[] = {
      {&mac, "/dev/disk4s1", "/dev/disk4"},
      {&mac, "/dev/disk4", "/dev/disk4"},
      {&mac, "/dev/disk3s1s1", "/dev/disk3s1"},  // only the last partition suffix goes
      {&linux_source_, "/dev/sdb1", "/dev/sdb"},
      {&linux_source_, "/dev/nvme0n1p2", "/dev/nvme0n1"},
      {&linux_source_, "/dev/mmcblk0p1", "/dev/mmcblk0"},
      {&linux_source_, "/dev/sdb", "/dev/sdb"},
  };
  const fs::path cache = dir_ / "cache/Quorvel/target_disk.txt";
  // A name with a dash, spaces, braces and quotes must reach df as a single unchanged argument.
  // The recorded call checked after the loop would show a shell or a template having altered it.
  const std::string odd_folder = (dir_ / "-odd {name} 'x'").string();
  for (const auto& c : cases) {
    ScopedDiskSource scoped(c.source);
    df_says(c.df_device);
    EXPECT_EQ(get_mount_disk(odd_folder), c.disk) << c.df_device;
    EXPECT_EQ(read_file(cache), *c.disk);  // no line end
    EXPECT_EQ(get_cached_disk(), c.disk);
  }
  EXPECT_EQ(take_calls().back(), (std::vector<std::string>{"df", "-P", "--", odd_folder}));
  struct stat folder {};
  // The cache folder must be created for its owner alone, with no rights for the group or others.
  ASSERT_EQ(stat(cache.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // A network share has no disk of ours: the cache stays as it was. So does
  // it when df fails.
  ScopedDiskSource scoped(&linux_source_);
  df_says("//guest@nas/share");
  EXPECT_EQ(get_mount_disk("/mnt/share"), std::nullopt);
  answer("df", "df: /mnt/gone: No such file or directory\n", 1);
  EXPECT_EQ(get_mount_disk("/mnt/gone"), std::nullopt);
  // "/dev/sdb" is the disk of the last row in the table, so neither the share nor the failing df
  // has replaced or emptied the cache.
  EXPECT_EQ(read_file(cache), "/dev/sdb");
}

TEST_F(SystemGuardTest, CacheIsNeverWrittenThroughALinkAndAStrangeCacheIsNoDisk) {
  ScopedDiskSource scoped(&linux_source_);
  const fs::path cache = dir_ / "cache/Quorvel/target_disk.txt";
  fs::create_directories(cache.parent_path());
  write_file(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", cache);
  // Read through the link: not followed, so no disk.
  EXPECT_EQ(get_cached_disk(), std::nullopt);

  // Storing a disk replaces the link itself with a regular file. Opening the cache path for
  // writing would have followed the link and overwritten the file it points to.
  df_says("/dev/sdb1");
  EXPECT_EQ(get_mount_disk("/mnt/backup"), "/dev/sdb");
  EXPECT_EQ(read_file(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(cache));
  EXPECT_EQ(read_file(cache), "/dev/sdb");

  // The cached text becomes an argument for smartctl and iostat, so only a plain device path is
  // accepted. "-rf" would be read as options, "sdb" lacks its folder and "/dev/sdb extra" holds a
  // second word. With no usable disk the guard lets the copy go on and says so in its status.
  for (const char* junk : {"-rf", "/dev/-x", "sdb", "/dev/sdb extra", ""}) {
    write_file(cache, junk);
    EXPECT_EQ(get_cached_disk(), std::nullopt) << junk;
    EXPECT_FALSE(should_pause_copy());
    EXPECT_EQ(guard_status().current_status, "無磁碟");
  }
  fs::remove(cache);
  EXPECT_FALSE(should_pause_copy());
  EXPECT_EQ(guard_status().current_status, "無磁碟");
}

TEST_F(SystemGuardTest, TemperatureAndIopsReadingsAndTheirFailures) {
  const struct {
    const char* what;
    std::string output;
    int status;
    int degrees;
    std::string shown;
  } temperatures[] = {
      {"attribute line ending in 41", kHotDisk + "41", 0, 41, "41°C"},
      {"no temperature line: shown value kept", kAtaTable, 0, 0, "41°C"},
      // Health bits (errors in the disk's log) still come with the table.
      {"table with the error-log bit", kHotDisk + "52", 64, 52, "52°C"},
      {"device could not be opened", "Smartctl open device: /dev/sdz failed\n", 2, 0, "N/A"},
      {"temperature line without a number", kHotDisk + "-", 0, 0, "N/A"},
  };
  // The rows depend on their order: the second has no temperature line and expects "41°C" because
  // the first row left it there. A return value of 0 means no reading, so the shown text is what
  // tells a kept value from a failed tool.
  for (const auto& t : temperatures) {
    answer("smartctl", t.output, t.status);
    EXPECT_EQ(check_temperature("/dev/sdz"), t.degrees) << t.what;
    EXPECT_EQ(guard_status().current_temp, t.shown) << t.what;
  }
  const struct {
    const char* what;
    std::string output;
    int status;
    double ops;
    std::string shown;
  } iops[] = {
      {"2.5 per second", kLinuxIostat, 0, 2.5, "2"},
      {"no row for the device", "Device tps kB_read/s\n", 0, 0, "0"},
      {"not a number", "Device tps kB_read/s\nsdb ## 0.00\n", 0, 0, "N/A"},
      {"iostat failed", "", 1, 0, "N/A"},
  };
  // Unlike the temperature, a missing row shows "0" instead of keeping the old text. The first row
  // also shows the two precisions: 2.5 is returned for comparing, "2" is displayed.
  for (const auto& i : iops) {
    answer("iostat", i.output, i.status);
    EXPECT_DOUBLE_EQ(check_iops("/dev/sdb"), i.ops) << i.what;
    EXPECT_EQ(guard_status().current_iops, i.shown) << i.what;
  }
  auto calls = take_calls();
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"smartctl", "-A", "/dev/sdz"}));
  // iostat gets the bare name without "/dev/", and asks for two reports one second apart; a single
  // report would only give the average since boot.
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"iostat", "-d", "sdb", "1", "2"}));
}

// The limits themselves still pass: 60 degrees and 500 operations go on, 61 and 501 pause. When
// several things are wrong the status names the temperature first, then the operations, then the
// kernel error.
TEST_F(SystemGuardTest, ThresholdsDecideInOrderAndEveryCheckMeasuresAllThree) {
  fit_disk_cached();
  const struct {
    int degrees;
    std::string tps;
    bool io_error;
    bool pause;
    std::string status;
  } cases[] = {
      {60, "500.00", false, false, "正常"},    {61, "0.00", false, true, "過熱"},
      {40, "501.00", false, true, "IOPS過高"}, {61, "501.00", true, true, "過熱"},
      {40, "501.00", true, true, "IOPS過高"},  {40, "0.00", true, true, "I/O 錯誤"},
  };
  std::string kernel = "[1.0] sd 2:0:0:0: [sdz] Attached SCSI disk\n";
  for (const auto& c : cases) {
    hot(c.degrees);
    busy(c.tps);
    // The messages pile up as in a real kernel buffer, and the row's index gives each a stamp of
    // its own: the fourth row adds [5.0], the sixth [7.0]. The earlier errors were used up by
    // checks that reported something else, so the last row pauses only because of its own new
    // line.
    if (c.io_error) kernel += "[" + std::to_string(&c - cases + 2) + ".0] I/O error, dev sdz, sector 8\n";
    answer("dmesg", kernel);
    EXPECT_EQ(should_pause_copy(), c.pause) << c.degrees << " " << c.tps;
    EXPECT_EQ(guard_status().current_status, c.status) << c.degrees << " " << c.tps;
    std::vector<std::string> tools;
    for (const auto& call : take_calls()) tools.push_back(call.front());
    // All three tools run even when the temperature has already decided, so the shown values stay
    // current and the kernel messages are consumed on every check.
    EXPECT_EQ(tools, (std::vector<std::string>{"smartctl", "iostat", "dmesg"}));
  }
  const GuardStatus last = guard_status();
  EXPECT_EQ(last.current_temp, "40°C");
  EXPECT_EQ(last.current_iops, "0");
}

TEST_F(SystemGuardTest, KernelMessagesAreReadWithoutClearingAndCountOnlyOnceAfterTheRunStarts) {
  df_says("/dev/sdz1");
  hot(40);
  busy("0.00");
  // Logged before the run: a USB reset at boot is no reason to pause.
  answer("dmesg", "[0.5] usb 1-1: reset high-speed USB device number 2\n");
  {
    ScopedDiskSource scoped(&linux_source_);
    init_guard("/mnt/backup", true);
  }
  EXPECT_FALSE(should_pause_copy());
  answer("dmesg",
         "[0.5] usb 1-1: reset high-speed USB device number 2\n[7.0] I/O error, dev sdz, sector 8\n");
  EXPECT_TRUE(should_pause_copy());
  EXPECT_EQ(guard_status().current_status, "I/O 錯誤");
  // The check before this one already took the [7.0] line, so one error pauses the copy once and
  // does not hold it for the rest of the run.
  EXPECT_FALSE(check_dmesg_error());  // the same lines again: nothing new
  EXPECT_FALSE(should_pause_copy());
  for (const auto& call : take_calls()) {
    if (call.front() == "dmesg") {
      EXPECT_EQ(call, std::vector<std::string>{"dmesg"});  // never -c or -C
    }
  }
}

// The guard switched on in the settings while a run goes on waits for the
// next run: this run was started without it and runs no tool.
TEST_F(SystemGuardTest, GuardSwitchedOnDuringARunWaitsForTheNextRun) {
  df_says("/dev/sdz1");
  hot(75);
  busy("0.00");
  answer("dmesg", "[1.0] a\n");
  config.COPY_GUARD_ENABLED.set(false);
  ScopedDiskSource linux_names(&linux_source_);
  // The switch is passed in here and holds until the next init_guard. At 75 degrees any
  // measurement would pause the copy, so the false below proves that the later change of the
  // setting is not looked at.
  init_guard("/mnt/backup", config.COPY_GUARD_ENABLED.get());
  config.COPY_GUARD_ENABLED.set(true);
  EXPECT_FALSE(should_pause_copy());
  RecordingDisplay display;
  EXPECT_TRUE(wait_until_safe(display));
  EXPECT_EQ(display.refreshes, 0);
  EXPECT_EQ(take_calls().size(), 0u);
}

// A user whose desktop speaks German gets "302,09" from iostat: the tools run
// in the C locale, whatever the user chose.
TEST_F(SystemGuardTest, ToolsRunInTheCLocale) {
  fit_disk_cached();
  busy("700.00");
  double ops;
  {
    testing::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
    ops = check_iops("/dev/sdz");
  }
  EXPECT_EQ(ops, 700.0);
  for (const char* tool : {"df", "dmesg", "iostat"}) {
    EXPECT_EQ(read_file(answers_ / (std::string(tool) + ".locale")), "C") << tool;
  }
}

// The same with the real iostat, in a German locale built for the test.
TEST_F(SystemGuardTest, RealIostatIsReadInALocaleWithADecimalComma) {
  set_path(saved_path_);
  TempDir locales;
  if (!testing::build_german_locale(locales.path())) {
    if (testing::must_run_everything()) FAIL() << "localedef cannot build de_DE (package locales)";
    GTEST_SKIP() << "localedef cannot build de_DE here";
  }
  const std::optional<std::string> disk = get_mount_disk("/");
  if (!disk) GTEST_SKIP() << "the root folder lies on no local disk here";
  // LOCPATH points glibc at the locale just built. LC_ALL overrides LANG when set, so it must be
  // out of the way for the German LANG to count.
  testing::ScopedEnv locpath("LOCPATH", locales.path().string()), lang("LANG", "de_DE.UTF-8"),
      all("LC_ALL", std::nullopt);
  testing::drain_bus();
  check_iops(*disk);
  EXPECT_NE(guard_status().current_iops, "N/A");
  EXPECT_FALSE(logged(testing::take_log_records(), "WARNING", "iostat 無法使用"));
}

// A stop while the guard sets up for the run (a df that answers late) ends
// the set-up at once, and the wait after it.
TEST_F(SystemGuardTest, StopDuringTheSetUpEndsTheWaitAtOnce) {
  df_says("/dev/sdz1");
  write_file(answers_ / "df.sleep", "4");
  hot(40);
  busy("0.00");
  answer("dmesg", "[1.0] a\n");
  ScopedDiskSource linux_names(&linux_source_);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  RecordingDisplay display;
  const auto start = std::chrono::steady_clock::now();
  // df would take 4 seconds and the stop comes after 300 ms, so finishing below 1500 ms is only
  // possible if the running tool is abandoned. The wait then returns false, its answer for a
  // stopped run, without starting a pause.
  init_guard("/mnt/backup", true, &stop);
  EXPECT_FALSE(wait_until_safe(display, &stop));
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before anything can leave the test: destroying a thread that is still joinable ends the
  // process, and this one writes to the local stop flag.
  stopper.join();
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST_F(SystemGuardTest, MissingToolsAreNeutralAndSaidOncePerRun) {
  fit_disk_cached();
  TempDir empty;
  set_path(empty.path().string());
  testing::drain_bus();
  init_guard("/mnt/backup", true);  // no df either: the cached disk stays
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(should_pause_copy());
    const GuardStatus s = guard_status();
    EXPECT_EQ(s.current_status, "正常");
    EXPECT_EQ(s.current_temp, "N/A");
    EXPECT_EQ(s.current_iops, "N/A");
  }
  EXPECT_EQ(check_temperature("/dev/sdz"), 0);
  EXPECT_EQ(check_iops("/dev/sdz"), 0);
  EXPECT_FALSE(check_dmesg_error());
  auto logs = testing::take_log_records();
  // One warning for each of the four tools, although smartctl, iostat and dmesg were each wanted
  // three times: twice by should_pause_copy and once directly.
  ASSERT_EQ(logs.size(), 4u);
  for (const char* tool : {"df", "smartctl", "iostat", "dmesg"}) {
    EXPECT_TRUE(logged(logs, "WARNING", std::string("複製保護：") + tool + " 無法使用")) << tool;
  }
}

// A smartctl that never answers (a USB bridge) costs its time limit once a
// run, not once per transfer; the next run asks again.
TEST_F(SystemGuardTest, AToolThatRanOutOfTimeIsNotAskedAgainThisRun) {
  fit_disk_cached();
  write_file(answers_ / "smartctl.sleep", "60");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(check_temperature("/dev/sdz"), 0);
    EXPECT_EQ(guard_status().current_temp, "N/A");
  }
  // Two readings but a single start of smartctl: the second "N/A" comes from remembering the
  // timeout. init_guard clears that memory, after which the tool is asked again and gives 40.
  EXPECT_EQ(take_calls().size(), 1u);
  fs::remove(answers_ / "smartctl.sleep");
  init_guard((dir_ / "work").string(), true);
  take_calls();
  EXPECT_EQ(check_temperature("/dev/sdz"), 40);
}

TEST_F(SystemGuardTest, SwitchedOffTheGuardRunsNothingAndLeavesItsStatus) {
  fit_disk_cached();
  hot(75);
  ASSERT_TRUE(should_pause_copy());
  const GuardStatus before = guard_status();
  // With the cache folder gone, its absence at the end shows that a switched-off init_guard does
  // not even look up the disk.
  fs::remove_all(dir_ / "cache");
  take_calls();

  init_guard("/mnt/backup", false);
  EXPECT_FALSE(should_pause_copy());
  RecordingDisplay display;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until_safe(display));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(display.refreshes, 0);
  EXPECT_EQ(take_calls().size(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "cache"));
  const GuardStatus after = guard_status();
  EXPECT_EQ(std::tie(after.current_temp, after.current_iops, after.current_status),
            std::tie(before.current_temp, before.current_iops, before.current_status));
}

TEST_F(SystemGuardTest, PauseLoopShowsEachCheckUntilTheDiskCoolsDown) {
  fit_disk_cached();
  hot(65);
  RecordingDisplay display;
  // Cools the disk right after the second redraw, so the third check is the first to see 40. That
  // check is displayed too, with the status for going on, before the loop returns true; hence
  // three entries and not two.
  display.on_refresh = [&](int n) {
    if (n == 2) hot(40);
  };
  EXPECT_TRUE(wait_until_safe(display, nullptr, std::chrono::milliseconds(20)));
  using Shown = RecordingDisplay::Shown;
  EXPECT_EQ(display.shown,
            (std::vector<Shown>{
                {"-", "0", "65°C", "過熱"}, {"-", "0", "65°C", "過熱"}, {"-", "0", "40°C", "繼續寫入"}}));
  EXPECT_EQ(display.refreshes, 3);
  EXPECT_EQ(guard_status().current_status, "繼續寫入");

  // A fit disk: no pause, nothing shown.
  RecordingDisplay quiet;
  EXPECT_TRUE(wait_until_safe(quiet, nullptr, std::chrono::milliseconds(20)));
  EXPECT_EQ(quiet.refreshes, 0);
}

TEST_F(SystemGuardTest, StopEndsThePauseAtOnceEvenDuringAHangingTool) {
  fit_disk_cached();
  hot(65);
  std::atomic<bool> stop{false};
  std::thread stopper;
  RecordingDisplay display;
  display.on_refresh = [&](int) {
    // Relies on a single redraw. The stop comes after 100 ms, long before the next check; a second
    // redraw would assign to a thread that is still joinable, which ends the process.
    stopper = std::thread([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop = true;
    });
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_until_safe(display, &stop));  // the 5 s between checks
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  stopper.join();
  EXPECT_EQ(display.refreshes, 1);

  // Now the stop arrives while smartctl itself hangs, before any reading exists. The wait must end
  // without its answer, and nothing is displayed.
  write_file(answers_ / "smartctl.sleep", "8");
  stop = false;
  stopper = std::thread([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  start = std::chrono::steady_clock::now();
  RecordingDisplay hung;
  EXPECT_FALSE(wait_until_safe(hung, &stop));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  stopper.join();
  EXPECT_EQ(hung.refreshes, 0);
}

// ---- A whole backup held back by a hot disk ----

TEST_F(SystemGuardTest, BackupWaitsForAHotDiskToCoolAndAStopEndsThePause) {
  QUORVEL_REQUIRE_CARD_IMAGES();
  testing::CardImage card("QVG HOT", 32);
  const std::string sn = "20260212_101500_Canon-EOS-R5_4";
  write_file(card.mount_point() / "SN.txt", sn);
  testing::write_bytes(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG", 300000, 'g');
  testing::write_bytes(card.mount_point() / "DCIM/100CANON/MVI_0002.MP4", 500000, 'h');
  testing::OnlyTheseCards only(&default_disk_source(), {card.mount_point().string()});
  ScopedDiskSource scoped(&only);

  // The real df finds the working folder's disk; stand-ins measure it.
  TempDir bin;
  for (const char* tool : {"smartctl", "iostat", "dmesg"}) {
    fs::create_symlink(QUORVEL_TEST_DIR "/fake_tools/guard/fake_guard_tool", bin / tool);
  }
  set_path(bin.path().string() + ":" + saved_path_);
  const fs::path work = dir_ / "work", work2 = dir_ / "work2";
  fs::create_directories(work);
  fs::create_directories(work2);
  const std::optional<std::string> disk = get_mount_disk(work.string());
  if (!disk) {
    if (testing::must_run_everything()) FAIL() << "the working folder is on no local disk";
    GTEST_SKIP() << "the working folder is on no local disk here";
  }
  // Cuts the five characters of "/dev/" off the disk's path, because iostat rows carry the bare
  // name: "/dev/sda" becomes "sda".
  answer("iostat", "Device tps kB_read/s\n" + disk->substr(5) + " 0.00 0.00\n");
  answer("dmesg", "[1.0] boot\n");
  hot(65);
  testing::drain_bus();

  const std::string id = "QVG HOT";
  std::vector<testing::TaskRecord> tasks;
  std::vector<std::string> statuses;
  // Collects events until the condition holds or the time is up. The body runs at least once, so a
  // limit of 0 seconds with a condition that is true just empties the queue. A condition that is
  // never true makes it record for the full limit, which is how the test shows that nothing
  // happens during the pause.
  auto watch_until = [&](auto done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (testing::RunLine& line : testing::recorded_events().take_lines()) {
        if (line.task) tasks.push_back(std::move(*line.task));
        if (line.status) statuses.push_back(std::move(*line.status));
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  };
  auto records_of = [&](const std::string& action) {
    std::vector<testing::TaskRecord> out;
    for (const auto& t : tasks) {
      if (t.task_id == id && t.action == action) out.push_back(t);
    }
    return out;
  };
  auto paused = [&] { return !records_of("guard").empty(); };
  const fs::path photo = fs::path(sn) / "DCIM/100CANON/IMG_0001.JPG";
  const fs::path video = fs::path(sn) / "DCIM/100CANON/MVI_0002.MP4";

  BackupController controller;
  start_run(controller, work.string());
  ASSERT_TRUE(watch_until(paused, std::chrono::seconds(30)));
  // One more second of watching while hot: an update arriving in that time would mean that the
  // transfer started in spite of the pause.
  watch_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(records_of("guard").front().status_text, "⏸ 過熱 | 65°C | IOPS 0");
  EXPECT_TRUE(records_of("update").empty());  // held back while hot
  EXPECT_FALSE(fs::exists(work / "20260212_raw" / photo));
  hot(40);
  controller.wait_for_run();
  watch_until([] { return true; }, std::chrono::seconds(0));

  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "備份完成");
  EXPECT_EQ(read_file(work / "20260212_raw" / photo),
            read_file(card.mount_point() / "DCIM/100CANON/IMG_0001.JPG"));
  EXPECT_EQ(read_file(work / "20260212_Video" / video),
            read_file(card.mount_point() / "DCIM/100CANON/MVI_0002.MP4"));
  // The pause, its end once the disk had cooled, then the transfers.
  std::vector<std::string> order;
  // Runs of the same action are folded into one entry, since the number of guard and update
  // records depends on timing. Only the order of the stages is compared.
  for (const auto& t : tasks) {
    if (t.task_id == id && (order.empty() || order.back() != t.action)) order.push_back(t.action);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"register", "guard", "update", "finish"}));
  EXPECT_EQ(records_of("guard").back().status_text, "▶ 繼續寫入 | 40°C | IOPS 0");

  // Hot again: a stop during the pause ends the run at once.
  hot(65);
  // The records of the first run must go, or the old guard entries would satisfy paused() at once
  // and the stop would come before the second run had paused. The second run also gets a folder of
  // its own, where a copied photo can only be its own work.
  tasks.clear();
  statuses.clear();
  start_run(controller, work2.string());
  ASSERT_TRUE(watch_until(paused, std::chrono::seconds(30)));
  const auto stop_at = std::chrono::steady_clock::now();
  controller.stop_backup();
  controller.wait_for_run();
  // Shorter than the 5 seconds between two checks, so the stop has to interrupt the waiting
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::milliseconds(1500));
  watch_until([] { return true; }, std::chrono::seconds(0));
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks.back().action, "cancel");
  EXPECT_EQ(tasks.back().reason, "cancelled");
  EXPECT_TRUE(records_of("update").empty());
  EXPECT_FALSE(fs::exists(work2 / "20260212_raw" / photo));
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "已手動停止");
  EXPECT_EQ(statuses.back(), "已手動停止");
}

// Why a tool gave no reading, as a person reads it; a desktop user without
// administrator rights is told that, not a bare exit status.
TEST(GuardToolReason, NamesMissingRightsAndOtherFailuresInWords) {
  using Outcome = ProcessResult::Outcome;
  auto exited = [](int status) {
    ProcessResult run;
    run.outcome = Outcome::kExited;
    run.exit_status = status;
    return run;
  };
  auto ended = [](Outcome outcome) {
    ProcessResult run;
    run.outcome = outcome;
    return run;
  };
  // The first flag is set for root only. The second separates user from open_log: where it is set,
  // a failing dmesg without root is explained by missing rights, and where it is not, the same
  // exit status 1 is reported as a bare number.
  const ToolRights user{false, true}, root{true, true}, open_log{false, false};
  struct Case {
    std::string tool;
    ProcessResult run;
    ToolRights rights;
    std::string reason;
  };
  // The same status can mean different things: smartctl's 2 is put down to missing rights for a
  // user but to the device for root. Of several bits the lowest counts, so 1 | 64 = 65 gives the
  // text for 1 while still naming 65. A negative status is reported as an abnormal end, without
  // its number.
  const Case cases[] = {
      {"dmesg", exited(1), user, "需要系統管理員權限"},
      {"dmesg", exited(1), open_log, "結束碼 1"},
      {"dmesg", exited(1), root, "結束碼 1"},
      {"smartctl", exited(2), user, "需要系統管理員權限"},
      // smartctl's status is a bit mask: the lowest bit set says why.
      {"smartctl", exited(2), root, "此裝置讀不到磁碟健康資訊：無法開啟裝置，可能不支援 SMART 或處於省電模式 (smartctl 結束碼 2)"},
      {"smartctl", exited(1), user, "此裝置讀不到磁碟健康資訊：smartctl 無法辨識此類裝置 (smartctl 結束碼 1)"},
      {"smartctl", exited(1 | 64), root, "此裝置讀不到磁碟健康資訊：smartctl 無法辨識此類裝置 (smartctl 結束碼 65)"},
      {"smartctl", exited(4), user, "此裝置讀不到磁碟健康資訊：裝置不接受 SMART 指令 (smartctl 結束碼 4)"},
      {"smartctl", exited(8), root, "結束碼 8"},
      {"iostat", exited(-9), user, "異常結束"},
      {"iostat", ended(Outcome::kStartFailed), user, "找不到或無法執行此工具"},
      {"df", ended(Outcome::kTimedOut), root, "逾時未回應"},
  };
  for (const Case& c : cases) EXPECT_EQ(unusable_reason(c.tool, c.run, c.rights), c.reason) << c.tool;
}

}  // namespace
}  // namespace quorvel
