#pragma once
// The window's words for what a run tells: the status bar's texts for the
// run's phases and ends, a row's phase, a speed as rsync writes it, and the
// copy guard's reading on a row. No Tk: the headless driver prints the same
// words.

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
// As rsync writes a speed ("10.50MB/s", "512.00kB/s", "1.20GB/s"); "0 B/s"
// before the first figure (a negative speed).
std::string speed_text(double bytes_per_second);
// "⏸ 過熱 | 61°C | IOPS 0" while paused, "▶ 繼續寫入 | 40°C | IOPS 0" after.
std::string guard_line(const RunEvents::GuardReading& reading);

}  // namespace quorvel
