#pragma once
// Where a run's report is kept: `{working_folder}/reports/{YYYYMMDD-HHMMSS}`
// (the run's start, local time) as `.html` for people and `.json` for
// scripts, each written through a temporary file that reaches the disk
// before it is renamed into place, so no half-written report is ever seen.
// A name an earlier report holds is never written over: the next free
// `_2`, `_3` … is taken.
//
// The run thread, once at the run's end.

#include <optional>
#include <string>

#include "report/report_html.h"
#include "report/run_report.h"

namespace quorvel {

// Writes both files and logs "已寫入備份報告: {html path}" (INFO); gives the
// HTML's path. A report that cannot be written is a WARNING
// "無法寫入備份報告: {reason}" and an absent path: the backup itself is not
// touched by it.
std::optional<std::string> write_run_report(const RunReport& report, const std::string& working_folder,
                                            const ThumbnailMaker& thumbnail);
std::optional<std::string> write_run_report(const RunReport& report, const std::string& working_folder);
// The same with the thumbnails made by `make_one`, all of them before the
// page is written, on several threads and within a time limit (the run's
// report, which a stop cuts short).
std::optional<std::string> write_run_report_made_ahead(const RunReport& report, const std::string& working_folder,
                                                       const ThumbnailMaker& make_one);

}  // namespace quorvel
