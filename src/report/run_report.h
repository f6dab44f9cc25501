#pragma once
// What one backup run did, as a person hands it on with the drive: when it
// ran and how it ended, the settings that shaped it, each card with what
// became of every selected file, the NAS copies, and the run's warnings and
// errors. A plain value, filled by ReportRecorder while the run goes on and
// read by the HTML and JSON writers once it has ended.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run_settings.h"

namespace quorvel {

// One file a card's scan selected.
struct ReportFile {
  enum class State {
    kCopied,      // copied (and verified, with checksums on) by this run
    kPresent,     // a complete copy was already in the target
    kFailed,      // not safely in the target: `reason` says why
    kStopped,     // a stop came before it was copied and verified
    kNotReached,  // no transfer of this run reached it
  };
  std::string name;  // below the card's root
  std::string copy;  // absolute path of its copy where it lies now; empty when there is none
  int64_t size = 0;
  State state = State::kNotReached;
  std::string reason;  // why it is not safely backed up; empty when it is
  bool video = false;
};

struct CardReport {
  enum class Result { kDone, kFailed, kStopped };
  std::string mount_point;
  std::string task_id;  // the mount point's last component, as the window's row names it
  std::string volume_name;
  std::string serial;
  std::string port;
  std::string link;                  // the connection text: bus and link speed
  std::string date;                  // its date group
  std::string serial_folder;         // its folder's name in the date folders
  std::vector<std::string> folders;  // where its photos and videos went
  std::string manifest;              // its checksum manifest; empty when none was written
  std::vector<ReportFile> files;     // every selected file: photos, then videos, each by name
  std::vector<std::string> problems; // why the card as a whole did not back up, as the run told it
  bool transferred = false;          // a transfer of it began
  double seconds = 0;                // from its first transfer's start to its end
  Result result = Result::kDone;
};

// The NAS copy of one date group.
struct NasReport {
  enum class Result { kDone, kFailed, kStopped, kSkipped };
  std::string date;
  size_t files = 0;  // files it was to copy
  Result result = Result::kSkipped;
};

struct RunReport {
  enum class Result { kDone, kFailed, kStopped };
  std::string version;
  RunSettings settings;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  Result result = Result::kDone;
  std::vector<std::string> failures;  // what the run names as failed, in its own words
  std::vector<std::string> errors;    // ERROR lines of the run
  std::vector<std::string> warnings;  // WARNING lines of the run
  std::vector<CardReport> cards;      // in scan order
  std::vector<NasReport> nas;         // by date group; empty without a NAS folder
};

// A count of files and their bytes.
struct Tally {
  int64_t files = 0;
  int64_t bytes = 0;
};
Tally tally(const CardReport& card, ReportFile::State state);
Tally selected(const CardReport& card);
// Whether a file in this state is safely in the target (copied or present).
bool backed_up(ReportFile::State state);
// The selected files that are not safely in the target: failed, stopped, never reached.
Tally not_backed_up(const CardReport& card);
// Bytes copied by this run a second, over the card's time; 0 without a time.
double average_speed(const CardReport& card);

// The window's words for each end: "備份完成", "發生錯誤", "已手動停止".
std::string result_text(RunReport::Result result);
std::string result_text(CardReport::Result result);
std::string result_text(NasReport::Result result);
std::string state_text(ReportFile::State state);
// Stable English words for scripts: "done", "failed", "stopped", ...
std::string result_key(RunReport::Result result);
std::string result_key(CardReport::Result result);
std::string result_key(NasReport::Result result);
std::string state_key(ReportFile::State state);

// "1 小時 2 分 3 秒", "4 分 5 秒", "6.2 秒".
std::string duration_text(double seconds);
// Local time: "2026-12-17 13:01:54" and, for file names, "20261217-130154".
std::string local_time_text(std::chrono::system_clock::time_point when);
std::string local_stamp(std::chrono::system_clock::time_point when);
// ISO 8601 with the local offset, for scripts: "2026-12-17T13:01:54+08:00".
std::string iso_time_text(std::chrono::system_clock::time_point when);

}  // namespace quorvel
