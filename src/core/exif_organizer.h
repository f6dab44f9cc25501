#pragma once
// Re-sorting the photos of a date group after the copy: every photo whose
// EXIF capture date differs from its folder's date moves into the folder of
// its own date (or "NA" without a date) beside the raw date folder.
//
// Runs on the thread of its date group; several groups may re-sort at the
// same time into the same destination folders. A photo never replaces a
// different file.

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// Where each moved photo went: old path -> new path, both as walked.
using Moves = std::map<std::string, std::string>;

// Walks `source_dir` (a raw date folder such as 20260212_raw) and moves each
// photo to `working_folder`/{date}{suffix}/{path below source_dir}; files
// ending in one of `raw_extensions` are read as RAW files. Stops
// before the next file once `stop_event` (may be null) is set. Each move
// (also a photo removed because the same bytes were already at the place it
// was going) is added to `moves` (may be null). With `only` (absolute,
// lexically normal paths) the photos not in it stay where they are: a run
// moves only its own copies, so the photos of earlier runs stay where their
// manifests list them.
// A destination folder that cannot be created throws std::filesystem_error.
void organize_folder_by_exif(const std::string& source_dir, const std::string& working_folder,
                             const std::string& suffix, const std::vector<std::string>& raw_extensions,
                             const std::atomic<bool>* stop_event = nullptr, Moves* moves = nullptr,
                             const std::set<std::string>* only = nullptr);

// The photo's capture date as YYYYMMDD, or absent.
std::optional<std::string> get_exif_date(const std::string& file_path,
                                         const std::vector<std::string>& raw_extensions);

// Removes the empty sub-folders of root_dir (never root_dir itself), judged
// by what each folder held before its own sub-folders were handled.
void _cleanup_empty_dirs(const std::string& root_dir);

}  // namespace quorvel
