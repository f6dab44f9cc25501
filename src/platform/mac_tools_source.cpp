/*
 * Answers each disk question by running one command-line tool and handing the text it printed to
 * the matching parser. The diskutil, system_profiler and ioreg queries go through tool_output, and
 * a missing output becomes an empty record or an absent value without reaching a parser. df and
 * the unmount go through run_process instead, where the outcome and exit status decide the answer.
 * The class holds no data, so calls do not depend on one another.
 */
#include "platform/mac_tools_source.h"

#include <chrono>
#include <filesystem>

#include "platform/mac_tool_parsers.h"
#include "utils/process_run.h"
#include "utils/tool_output.h"

namespace quorvel {

std::optional<std::string> device_of_path_by_df(const std::string& path) {
  // Bounded, unlike a bare df: a hung network share must not stall a scan.
  // "--" keeps a path that begins with a dash a path.
  SpawnOptions options;
  // The parser takes the second line by position, so a message from df mixed into the text would
  // shift the answer.
  options.merge_stderr = false;
  ProcessResult r = run_process({"df", "-P", "--", path}, std::chrono::seconds(10), options);
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) return std::nullopt;
  return parse_df_device(r.output);
}

UnmountResult run_unmount_command(const std::vector<std::string>& argv) {
  UnmountResult result;
  // A card that hangs the unmount must not hang the window for ever.
  ProcessResult r = run_process(argv, std::chrono::seconds(60));
  switch (r.outcome) {
    case ProcessResult::Outcome::kStartFailed:
      result.error = r.error;
      return result;
    // Both cases count as started, which sets them apart from a tool that could not be launched;
    // whatever was printed before the end comes ahead of the note.
    case ProcessResult::Outcome::kTimedOut:
    case ProcessResult::Outcome::kStopped:  // never asked for
      result.started = true;
      result.exit_status = -9;
      // The 60 in this text repeats the limit given to run_process above: change both together.
      result.error_output = r.output + "(" + argv.front() + " did not end within 60 s)\n";
      return result;
    case ProcessResult::Outcome::kReadFailed:
    case ProcessResult::Outcome::kExited:
      result.started = true;
      result.exit_status = r.exit_status;
      result.error_output = r.output + r.error;
      return result;
  }
  return result;
}

DiskListing MacToolsSource::list_disks() {
  auto out = tool_output({"diskutil", "list", "-plist"});
  if (!out || out->empty()) return {};
  return parse_disk_list_plist(*out);
}

std::optional<PartitionInfo> MacToolsSource::partition_info(const std::string& device) {
  auto out = tool_output({"diskutil", "info", device}, {.limit = std::chrono::seconds(3), .log_failure = false});
  // Only a missing output is absent here; an empty text still goes to the parser, unlike in the
  // other queries.
  if (!out) return std::nullopt;
  return parse_partition_info_text(*out);
}

std::optional<std::string> MacToolsSource::device_of_path(const std::string& path) {
  return device_of_path_by_df(path);
}

std::string MacToolsSource::whole_disk_name(const std::string& disk_id) {
  return mac_whole_disk_name(disk_id);
}

std::optional<DiskHardware> MacToolsSource::disk_hardware(const std::string& whole_disk) {
  auto out = tool_output({"diskutil", "info", "-plist", whole_disk}, {.limit = std::chrono::seconds(5), .log_failure = false});
  if (!out || out->empty()) return std::nullopt;
  return parse_disk_info_plist(*out);
}

UsbListing MacToolsSource::usb_devices() {
  auto out = tool_output({"system_profiler", "SPUSBHostDataType", "-json"}, {.log_failure = false});
  if (!out || out->empty()) return {};
  return parse_usb_profile_json(*out);
}

RegistryDump MacToolsSource::registry() {
  auto out = tool_output({"ioreg", "-a", "-l"}, {.limit = std::chrono::seconds(5), .log_failure = false});
  if (!out || out->empty()) return {};
  return parse_ioreg_plist(*out);
}

UnmountResult MacToolsSource::unmount(const std::string& mount_point) {
  return run_unmount_command({"diskutil", "unmount", mount_point});
}

bool MacToolsSource::is_mounted(const std::string& path) {
  // Under /Volumes the folder goes with the volume.
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined reads as not mounted instead of
  // throwing.
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace quorvel
