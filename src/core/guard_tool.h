#pragma once
// Running a short tool whose answer a run waits for (the copy guard's df,
// smartctl, iostat, dmesg; rsync's version): the one runner
// (utils/process_run.h) with the C locale, a time limit and a stop signal
// that ends the wait at once (the tool and what it started are killed and reaped).
//
// No state; any thread may call it.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "utils/process_run.h"

namespace quorvel {

// A text for the diagnostics of a tool that gave no reading: the error, the
// exit status, or how it was ended.
std::string tool_failure_text(const ProcessResult& run);

// What the guard's tools need that a desktop user may lack.
struct ToolRights {
  bool is_admin = false;               // root: may read disks' SMART data
  bool kernel_log_restricted = false;  // dmesg only for administrators
  static ToolRights of_this_process();
};

// Why a tool gave no reading, in words a person reads ("需要系統管理員權限",
// "逾時未回應", …); the tool's own words belong in the diagnostics.
std::string unusable_reason(const std::string& tool, const ProcessResult& run, const ToolRights& rights);

// The program to run for a system tool: by name when PATH finds it, else
// from /usr/sbin or /sbin (smartctl lies there, and a desktop user's PATH
// leaves them out).
std::string system_tool(const std::string& name);

// Runs argv through the one runner with the limit and the stop (may be
// null): standard output only, in the C locale; the output as valid UTF-8.
ProcessResult run_guard_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             const std::atomic<bool>* stop);

}  // namespace quorvel
