// Runs one backup through BackupController without a window and prints what
// the run tells, for end-to-end tests and benchmarks.
//
//   quorvel_backup_driver WORKING_FOLDER [--card MOUNT_POINT]... [--nas PATH]
//                         [--dng] [--set NAME=VALUE]... [--rsync-option OPTION]...
//                         [--stop-after-ms N]
//
// --card narrows the card scan to the given mount points (default: every
// card). --set takes ORGANIZE_BY_EXIF, AUTO_EJECT, ENABLE_CHECKSUM, COPY_GUARD_ENABLED (0 or 1),
// TARGET_FOLDER_STRUCTURE, DNG_CONVERTER_PATH, MAX_WORKERS; --rsync-option
// adds an option to RSYNC_OPTIONS (such as --bwlimit=2000 to slow it down). Log records are
// echoed by the bus itself as "[LEVEL] message"; the run's phases and end are
// printed as "STATUS\t{value}" in the window's words, its rows as
// "TASK\t{action}\t{task id}\t...".
// --help or -h prints this usage and exits 0.
// Exit status: 0 when the run ended done ("備份完成"), 1 otherwise, 2 on bad
// arguments.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/backup_controller.h"
#include "only_these_cards.h"
#include "recording_events.h"
#include "platform/disk_source.h"
#include "utils/logger.h"

namespace {

using namespace quorvel;

bool apply_setting(const std::string& assignment) {
  auto eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  if (name == "ORGANIZE_BY_EXIF") config.ORGANIZE_BY_EXIF.set(value == "1");
  else if (name == "AUTO_EJECT") config.AUTO_EJECT.set(value == "1");
  else if (name == "ENABLE_CHECKSUM") config.ENABLE_CHECKSUM.set(value == "1");
  else if (name == "COPY_GUARD_ENABLED") config.COPY_GUARD_ENABLED.set(value == "1");
  else if (name == "TARGET_FOLDER_STRUCTURE") config.TARGET_FOLDER_STRUCTURE.set(value);
  else if (name == "DNG_CONVERTER_PATH") config.DNG_CONVERTER_PATH.set(value);
  else if (name == "MAX_WORKERS") config.MAX_WORKERS.set(std::stoi(value));
  else return false;
  return true;
}

// Prints what the run told since the last call; returns the last status text.
// A run's end that says what the status already says (a stop's "已手動停止")
// is not printed again.
std::string print_lines(testing::RecordingEvents& events, std::string last_status) {
  for (const testing::RunLine& line : events.take_lines()) {
    if (line.run_end && line.status == last_status) continue;
    std::cout << line.text() << std::endl;
    if (line.status) last_status = *line.status;
  }
  while (logger.log_queue.get_nowait()) {
  }  // already echoed on the console
  return last_status;
}

const char* const kUsage =
    "usage: quorvel_backup_driver WORKING_FOLDER [--card MOUNT_POINT]... [--nas PATH] [--dng]"
    " [--set NAME=VALUE]... [--rsync-option OPTION]... [--stop-after-ms N]\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  // An option where the folder goes is a mistake, never a folder to back up into.
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << kUsage;
    return 2;
  }
  config.reset_to_defaults(false);
  const std::string working_folder = argv[1];
  std::set<std::string> cards;
  std::optional<std::string> nas;
  bool dng = false;
  long stop_after_ms = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--card" && has_value) cards.insert(argv[++i]);
    else if (arg == "--nas" && has_value) nas = argv[++i];
    else if (arg == "--dng") dng = true;
    else if (arg == "--stop-after-ms" && has_value) stop_after_ms = std::stol(argv[++i]);
    else if (arg == "--rsync-option" && has_value) {
      auto options = config.RSYNC_OPTIONS.get();
      options.push_back(argv[++i]);
      config.RSYNC_OPTIONS.set(options);
    }
    else if (arg == "--set" && has_value && apply_setting(argv[++i])) continue;
    else {
      std::cerr << "quorvel_backup_driver: bad argument: " << arg << "\n";
      return 2;
    }
  }

  std::unique_ptr<testing::OnlyTheseCards> narrowed;
  std::unique_ptr<ScopedDiskSource> scoped;
  if (!cards.empty()) {
    narrowed = std::make_unique<testing::OnlyTheseCards>(&default_disk_source(), cards);
    scoped = std::make_unique<ScopedDiskSource>(narrowed.get());
  }

  BackupController controller;
  testing::RecordingEvents events;
  controller.start_backup(RunSettings::from_config(working_folder, nas.value_or(""), dng), events);
  std::thread stopper;
  if (stop_after_ms >= 0) {
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
      controller.stop_backup();
    });
  }
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    controller.wait_for_run();
    ended = true;
  });
  std::string last_status;
  while (!ended) {
    last_status = print_lines(events, last_status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waiter.join();
  if (stopper.joinable()) stopper.join();
  print_lines(events, last_status);
  return events.last_end() == RunEvents::RunEnd::kDone ? 0 : 1;
}
