#pragma once
// Converting the RAW photos of one card serial folder to DNG with the outside
// DNG converter: one converter run per folder that holds RAW files, the DNG
// files in a parallel tree below the DNG date folder, progress counted in
// files on a task row of its own.
//
// Runs on the thread of its date group, one converter at a time.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run_events.h"
#include "core/run_settings.h"

namespace quorvel {

// Converts every RAW file below the serial folder `source_dir` (such as
// 20260212_raw/S) into {DNG date folder}/S/{same sub-folders}, with the
// run's converter, RAW endings, excluded folders and folder suffixes. False
// when a folder failed (its ERROR lines name it); true also for a folder
// without RAW files. The completion line is posted only when every folder
// made its DNG files. The conversion's row, counted in files, is told to
// `events`. A stop of the run (`run_stop`, may be null) kills the converter:
// the row ends stopped, and true is returned (no failure of the card).
bool process_files(const std::string& source_dir, const RunSettings& settings, RunEvents& events,
                   const std::atomic<bool>* run_stop = nullptr);

enum class DngResult { kConverted, kFailed, kStopped };

// Converts the RAW files directly inside `source_folder` into
// `output_parent_dir` with `converter`; each converter line that reports no error adds one to
// *current_progress_ref (may be null) and tells the progress of the row `task_name` to `events` (may be null).
// Converted when the converter ran, ended with status 0 and made a DNG file
// for each RAW file (an ERROR line names those it did not make); stopped
// when `run_stop` (may be null) was set and the converter killed. DNG files
// the conversion does not vouch for are removed (a WARNING names them): empty
// ones, and all it wrote when the converter ended with an error status, by a
// signal or by the stop.
DngResult convert_folder_to_dng(const std::string& source_folder, const std::string& output_parent_dir,
                                const std::string& converter, const std::vector<std::string>& raw_extensions,
                                RunEvents* events, const std::string& task_name, int64_t* current_progress_ref,
                                int64_t total_files, const std::atomic<bool>* run_stop = nullptr);

// The DNG date folder for a serial folder: its parent with the RAW suffix
// replaced by the DNG suffix, in the part of the path below the run's
// working folder only.
std::string dng_date_folder(const std::string& serial_folder, const RunSettings& settings);

}  // namespace quorvel
