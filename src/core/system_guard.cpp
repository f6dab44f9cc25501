#include "core/system_guard.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/dmesg_cursor.h"
#include "core/guard_cache.h"
#include "core/guard_readings.h"
#include "core/guard_tool.h"
#include "platform/disk_source.h"
#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = ProcessResult::Outcome;

constexpr std::chrono::seconds kDfLimit{5};
constexpr std::chrono::seconds kSmartctlLimit{10};
constexpr std::chrono::seconds kIostatLimit{5};  // iostat itself takes a second
constexpr std::chrono::seconds kDmesgLimit{5};

struct GuardState {
  std::mutex status_mutex;
  GuardStatus status;            // guarded by status_mutex
  std::set<std::string> warned;  // guarded by status_mutex: tools already reported this run
  std::set<std::string> hung;    // guarded by status_mutex: tools that ran out of time this run
  std::mutex dmesg_mutex;
  DmesgCursor dmesg;                 // guarded by dmesg_mutex
  std::mutex check_mutex;            // held while a check is taken
  bool has_verdict = false;          // guarded by check_mutex
  bool last_verdict = false;         // guarded by check_mutex
  Clock::time_point last_check_end;  // guarded by check_mutex
  std::string run_working_path;      // guarded by check_mutex: the working folder of the run
  std::atomic<bool> enabled{false};  // the run's guard switch
};

GuardState& state() {
  // Never destroyed: a card thread may still be checking at exit.
  static GuardState* const the_state = new GuardState;
  return *the_state;
}

bool is_set(const std::atomic<bool>* flag) { return flag && flag->load(); }

// What each check found, on the guard's debug layer (off unless chosen).
void diagnostic(const std::string& message) { logger.varnick_debug("GUARD", message); }

void set_status_field(std::string GuardStatus::*field, const std::string& value) {
  std::lock_guard<std::mutex> lock(state().status_mutex);
  state().status.*field = value;
}

// A tool that cannot give its reading leaves the guard blind to one danger:
// said once per run, so a user who relies on the guard knows.
void report_unusable_tool(const std::string& tool, const ProcessResult& run) {
  if (run.outcome == Outcome::kStopped) return;
  {
    std::lock_guard<std::mutex> lock(state().status_mutex);
    if (!state().warned.insert(tool).second) return;
  }
  logger.warning("複製保護：" + tool + " 無法使用，略過此項檢查 (" +
                 unusable_reason(tool, run, ToolRights::of_this_process()) + ")");
}

// Runs a reading tool, unless it once ran out of time this run (smartctl on
// a USB bridge that never answers): each transfer would wait its whole limit
// for an answer that does not come. Absent when not asked.
std::optional<ProcessResult> ask_tool(const std::string& tool, const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  {
    std::lock_guard<std::mutex> lock(state().status_mutex);
    if (state().hung.count(tool)) return std::nullopt;
  }
  ProcessResult run = run_guard_tool(argv, limit, stop);
  if (run.outcome == Outcome::kTimedOut) {
    std::lock_guard<std::mutex> lock(state().status_mutex);
    state().hung.insert(tool);
  }
  return run;
}

// A device path the cache may hold: under /dev/, one argument that no tool
// can take for an option.
bool usable_device(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0 || device.size() <= 5 || device[5] == '-') return false;
  return device.find_first_of(" \t\r\n") == std::string::npos;
}

std::string device_name(const std::string& device_path) {
  return device_path.rfind("/dev/", 0) == 0 ? device_path.substr(5) : device_path;
}

int measure_temperature(const std::string& device_path, const std::atomic<bool>* stop) {
  const std::optional<ProcessResult> asked =
      ask_tool("smartctl", {system_tool("smartctl"), "-A", device_path}, kSmartctlLimit, stop);
  if (!asked) {
    set_status_field(&GuardStatus::current_temp, "N/A");
    return 0;
  }
  const ProcessResult& run = *asked;
  try {
    // Bits 0 and 1 of smartctl's status mean the command line or the device
    // failed; the higher bits report the disk's health (logged errors, a
    // failing attribute) while the table is printed all the same.
    if (run.outcome != Outcome::kExited || run.exit_status < 0 || (run.exit_status & 0x3) != 0) {
      throw std::runtime_error(tool_failure_text(run));
    }
    const std::optional<int> degrees = smart_temperature(run.output);
    if (!degrees) return 0;
    set_status_field(&GuardStatus::current_temp, std::to_string(*degrees) + "°C");
    diagnostic("溫度結果： " + std::to_string(*degrees) + "°C");
    return *degrees;
  } catch (const std::exception& e) {
    set_status_field(&GuardStatus::current_temp, "N/A");
    diagnostic(std::string("smartctl 失敗：") + e.what());
    report_unusable_tool("smartctl", run);
    return 0;
  }
}

double measure_iops(const std::string& device_path, const std::atomic<bool>* stop) {
  const std::string name = device_name(device_path);
  const std::optional<ProcessResult> asked = ask_tool("iostat", {"iostat", "-d", name, "1", "2"}, kIostatLimit, stop);
  if (!asked) {
    set_status_field(&GuardStatus::current_iops, "N/A");
    return 0;
  }
  const ProcessResult& run = *asked;
  try {
    if (run.outcome != Outcome::kExited || run.exit_status != 0) throw std::runtime_error(tool_failure_text(run));
    const std::optional<double> ops = iostat_ops_per_second(run.output, name);
    if (!ops) {
      set_status_field(&GuardStatus::current_iops, "0");
      diagnostic("IOPS 無資料列");
      return 0;
    }
    const std::string shown = whole_number_text(*ops);
    set_status_field(&GuardStatus::current_iops, shown);
    diagnostic("IOPS 結果： " + shown);
    return *ops;
  } catch (const std::exception& e) {
    set_status_field(&GuardStatus::current_iops, "N/A");
    diagnostic(std::string("IOPS 無法讀取：") + e.what());
    report_unusable_tool("iostat", run);
    return 0;
  }
}

// The kernel's messages, read without clearing them: clearing would take
// them from every other user of the machine.
ProcessResult read_kernel_messages(const std::atomic<bool>* stop) {
  return run_guard_tool({"dmesg"}, kDmesgLimit, stop);
}

bool measure_dmesg(const std::atomic<bool>* stop) {
  const ProcessResult run = read_kernel_messages(stop);
  if (run.outcome != Outcome::kExited || run.exit_status != 0) {
    diagnostic("dmesg 無法讀取：" + tool_failure_text(run));
    report_unusable_tool("dmesg", run);
    return false;
  }
  std::vector<std::string> fresh;
  {
    std::lock_guard<std::mutex> lock(state().dmesg_mutex);
    fresh = state().dmesg.take_new_lines(run.output);
  }
  if (mentions_io_error(fresh)) {
    diagnostic("dmesg 偵測到 I/O 錯誤");
    return true;
  }
  diagnostic("dmesg 無錯誤");
  return false;
}

// Finds and caches the disk of the run's working folder, and takes the
// kernel messages so far as seen: what was logged before (a reset of some USB
// device at boot) tells of another time. With check_mutex held.
void set_up_for_run(const std::atomic<bool>* stop) {
  GuardState& s = state();
  find_mount_disk(s.run_working_path, stop);
  const ProcessResult run = read_kernel_messages(stop);
  if (run.outcome == Outcome::kExited && run.exit_status == 0) {
    std::lock_guard<std::mutex> lock(s.dmesg_mutex);
    s.dmesg.mark(run.output);
  }
}

// One check: the three readings, then the verdict. With check_mutex held.
bool decide(const std::atomic<bool>* stop) {
  if (!state().enabled.load()) return false;
  const std::optional<std::string> disk = get_cached_disk();
  if (!disk) {
    set_status_field(&GuardStatus::current_status, GUARD_NO_DISK);
    return false;
  }
  set_status_field(&GuardStatus::current_status, *disk);
  const int temperature = measure_temperature(*disk, stop);
  const double iops = measure_iops(*disk, stop);
  const bool io_error = measure_dmesg(stop);
  const char* reason = temperature > TEMP_THRESHOLD ? GUARD_OVERHEATED
                       : iops > IOPS_THRESHOLD      ? GUARD_IOPS_HIGH
                       : io_error                   ? GUARD_IO_ERROR
                                                    : nullptr;
  set_status_field(&GuardStatus::current_status, reason ? reason : GUARD_NORMAL);
  return reason != nullptr;
}

// Cards waiting at once share one check: whoever waited while another check
// was taken uses its verdict instead of running the tools again.
bool decide_shared(const std::atomic<bool>* stop) {
  const auto asked = Clock::now();
  GuardState& s = state();
  std::lock_guard<std::mutex> lock(s.check_mutex);
  if (s.has_verdict && s.last_check_end > asked) return s.last_verdict;
  const bool verdict = decide(stop);
  s.has_verdict = !is_set(stop);  // a check cut short is nobody's answer
  s.last_verdict = verdict;
  s.last_check_end = Clock::now();
  return verdict;
}

void sleep_unless_stopped(std::chrono::milliseconds period, const std::atomic<bool>* stop) {
  const auto end = Clock::now() + period;
  while (!is_set(stop)) {
    const auto left = end - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace

GuardStatus guard_status() {
  std::lock_guard<std::mutex> lock(state().status_mutex);
  return state().status;
}

void init_guard(const std::string& working_path, bool enabled, const std::atomic<bool>* stop) {
  GuardState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.status_mutex);
    s.warned.clear();
    s.hung.clear();
  }
  std::lock_guard<std::mutex> lock(s.check_mutex);
  s.run_working_path = working_path;
  s.has_verdict = false;
  s.enabled.store(enabled);
  if (enabled) set_up_for_run(stop);
}

bool wait_until_safe(GuardDisplay& pbar, const std::atomic<bool>* stop, std::chrono::milliseconds recheck) {
  if (!state().enabled.load()) return true;
  set_status_field(&GuardStatus::current_status, GUARD_PAUSED);
  bool paused = false;
  while (!is_set(stop) && decide_shared(stop)) {
    paused = true;
    const GuardStatus now = guard_status();
    pbar.show("-", now.current_iops, now.current_temp, now.current_status);
    pbar.refresh();
    sleep_unless_stopped(recheck, stop);
  }
  set_status_field(&GuardStatus::current_status, GUARD_RESUMED);
  if (is_set(stop)) return false;
  if (paused) {
    const GuardStatus now = guard_status();
    pbar.show("-", now.current_iops, now.current_temp, GUARD_RESUMED);
    pbar.refresh();
  }
  return true;
}

bool should_pause_copy() { return decide_shared(nullptr); }

std::optional<std::string> get_mount_disk(const std::string& path) { return find_mount_disk(path, nullptr); }

std::optional<std::string> find_mount_disk(const std::string& path, const std::atomic<bool>* stop) {
  try {
    const ProcessResult run = run_guard_tool({"df", "-P", "--", path}, kDfLimit, stop);
    if (run.outcome != Outcome::kExited || run.exit_status != 0) {
      // A df that ran and failed speaks of the folder, not of itself.
      if (run.outcome == Outcome::kStartFailed) report_unusable_tool("df", run);
      throw std::runtime_error("df: " + tool_failure_text(run));
    }
    const std::optional<std::string> device = df_device(trim_whitespace(run.output));
    if (!device) throw std::runtime_error("df named no device");
    if (device->rfind("/dev/", 0) != 0) return std::nullopt;  // a network share: no disk of ours
    const std::string whole = "/dev/" + disk_source().whole_disk_name(device_name(*device));
    if (!usable_device(whole)) throw std::runtime_error("unusable device " + whole);
    write_disk_cache(disk_cache_file(), whole);
    diagnostic("快取磁碟為：" + whole);
    return whole;
  } catch (const std::exception& e) {
    diagnostic(std::string("get_mount_disk 失敗：") + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> get_cached_disk() {
  try {
    const std::optional<std::string> device = read_disk_cache(disk_cache_file());
    if (!device) {
      diagnostic("未找到磁碟快取");
      return std::nullopt;
    }
    if (!usable_device(*device)) {
      diagnostic("磁碟快取內容無效：" + *device);
      return std::nullopt;
    }
    diagnostic("裝置為： " + *device);
    return device;
  } catch (const std::exception& e) {
    // A guard that cannot read its own cache must not fail the copy.
    diagnostic(std::string("磁碟快取無法讀取：") + e.what());
    return std::nullopt;
  }
}

int check_temperature(const std::string& device_path) { return measure_temperature(device_path, nullptr); }

double check_iops(const std::string& device_path) { return measure_iops(device_path, nullptr); }

bool check_dmesg_error() { return measure_dmesg(nullptr); }

}  // namespace quorvel
