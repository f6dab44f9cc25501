#pragma once
// The window's words for what a run tells: the status bar's texts for the
// run's phases and ends, a row's phase, a speed as rsync writes it, and the
// copy guard's reading on a row. No Tk: the headless driver prints the same
// words.

#include <cstdint>
#include <optional>
#include <string>

#include "core/run_events.h"

namespace quorvel {

// "正在掃描 SD 卡...", "正在執行備份傳輸 ({date})...", ...
std::string run_phase_text(RunEvents::RunPhase phase, const std::string& date);
// "備份完成", "發生錯誤", "已手動停止", "無有效 SD 卡".
std::string run_end_text(RunEvents::RunEnd end);
// "複製照片中", "正在驗證中...", "校驗失敗 (請檢查內容)", ...
std::string row_phase_text(RunEvents::RowPhase phase);
// The colour of a row's status line in this phase: blue while copies are
// checked, red after a copy failed, else dim.
const char* row_phase_colour(RunEvents::RowPhase phase);
// A row's share as its status line writes it: one decimal and "%" (0.0%
// when the total is 0).
std::string percent_text(int64_t done, int64_t total);
// What a row's status line is made of, both kinds added up.
struct RowFigures {
  int64_t done = 0;     // copied (or converted)
  int64_t checked = 0;  // whose copies are checked
  int64_t total = 0;
  double bytes_per_second = -1;
  bool counts_bytes = true;  // a row counted in files shows no speed
};
// "{phase} | {share} | {speed}", or "{share} | {speed}" before the first
// phase. While copies are checked the share is of the bytes checked, and
// the speed the check's; else of the amount done.
std::string row_status_line(std::optional<RunEvents::RowPhase> phase, const RowFigures& figures);
// As rsync writes a speed ("10.50MB/s", "512.00kB/s", "1.20GB/s"); "0 B/s"
// before the first figure (a negative speed).
std::string speed_text(double bytes_per_second);
// "⏸ 過熱 | 61°C | IOPS 0" while paused, "▶ 繼續寫入 | 40°C | IOPS 0" after.
std::string guard_line(const RunEvents::GuardReading& reading);

}  // namespace quorvel
