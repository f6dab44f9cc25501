#pragma once
// The copy guard: watches the health of the disk that receives the backup
// (its temperature, its operations per second, kernel messages about I/O
// errors) and holds a copy back until the disk is fit again.
//
// Everything is gated by the run's guard switch. The disk is found once per run
// from the working folder (init_guard) and remembered in a per-user cache
// file. The outside tools run with argument vectors and time limits; a tool
// that is missing or fails gives a neutral reading that never pauses.
//
// Any thread. Checks are taken one at a time; callers that wait for a check
// while another is being taken share its result.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace quorvel {

// Disk temperature in °C above which copying pauses.
inline constexpr int TEMP_THRESHOLD = 60;
// Read plus write operations per second above which copying pauses.
inline constexpr double IOPS_THRESHOLD = 500;
// Time between two checks while paused.
inline constexpr std::chrono::milliseconds GUARD_RECHECK_INTERVAL{5000};

// The texts of the last check, shown while paused.
struct GuardStatus {
  std::string current_temp = "-";    // "41°C", "N/A" after a failed reading
  std::string current_iops = "-";    // whole number, "0" without a row, "N/A" after a failed reading
  std::string current_status = "-";  // the device while checking, then one of the texts below
};
inline constexpr const char* GUARD_NO_DISK = "無磁碟";
inline constexpr const char* GUARD_OVERHEATED = "過熱";
inline constexpr const char* GUARD_IOPS_HIGH = "IOPS過高";
inline constexpr const char* GUARD_IO_ERROR = "I/O 錯誤";
inline constexpr const char* GUARD_NORMAL = "正常";
inline constexpr const char* GUARD_PAUSED = "暫停中";
inline constexpr const char* GUARD_RESUMED = "繼續寫入";

// A copy of the guard status as it is now.
GuardStatus guard_status();

// Where the pause loop shows its values: four named values beside a bar, and
// a redraw. Called on the thread that waits.
class GuardDisplay {
 public:
  virtual ~GuardDisplay() = default;
  virtual void show(const std::string& speed, const std::string& iops, const std::string& temp,
                    const std::string& status) = 0;
  virtual void refresh() = 0;
};

// At a run's start: remembers the working folder and the run's guard switch
// and, with the guard on, finds and caches its disk and takes the kernel
// messages so far as seen (they tell of a time before the run).
void init_guard(const std::string& working_path, bool enabled, const std::atomic<bool>* stop = nullptr);

// The pause loop. With the guard on, while a check says pause: shows the
// values on pbar, redraws it and waits `recheck`; then, if it paused, shows
// GUARD_RESUMED once. Returns true when the copy may go on (at once with the
// guard off), false when the stop signal ended the wait (also during a
// check: the running tool is killed).
bool wait_until_safe(GuardDisplay& pbar, const std::atomic<bool>* stop = nullptr,
                     std::chrono::milliseconds recheck = GUARD_RECHECK_INTERVAL);

// True when copying should pause now: above TEMP_THRESHOLD, above
// IOPS_THRESHOLD, or a new kernel message of an I/O error, in that order of
// precedence; all three are measured every time. False with the run's guard
// off (status untouched) or without a cached disk (GUARD_NO_DISK).
bool should_pause_copy();

// The whole disk holding path ("/dev/disk4" for /dev/disk4s1, "/dev/sdb" for
// /dev/sdb1), written to the cache file; absent for a path on no local
// device (a network share: the cache is left as it was) or on failure.
std::optional<std::string> get_mount_disk(const std::string& path);
// The same, ended at once by the stop (absent then).
std::optional<std::string> find_mount_disk(const std::string& path, const std::atomic<bool>* stop);
// The cached device, or absent without a usable cache file.
std::optional<std::string> get_cached_disk();
// The disk's temperature in °C (smartctl -A), 0 without a reading.
int check_temperature(const std::string& device_path);
// The disk's operations per second over one second (iostat), 0 without a
// reading.
double check_iops(const std::string& device_path);
// True when the kernel logged an I/O error since the last look (dmesg, read
// without clearing it).
bool check_dmesg_error();

}  // namespace quorvel
