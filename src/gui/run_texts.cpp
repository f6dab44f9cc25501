/*
 * Maps the phases and ends of runs and rows to fixed texts and colours, and formats shares, speeds
 * and guard readings. The functions keep no state and depend only on their arguments.
 * row_status_line puts a row's line together from row_phase_text, percent_text and speed_text.
 */
#include "gui/run_texts.h"

#include <cstdio>

namespace quorvel {

using Events = RunEvents;

std::string run_phase_text(Events::RunPhase phase, const std::string& date) {
  switch (phase) {
    case Events::RunPhase::kScanning:
      return "正在掃描 SD 卡...";
    case Events::RunPhase::kPreparing:
      return "正在準備備份清單 (" + date + ")...";
    case Events::RunPhase::kCopying:
      return "正在執行備份傳輸 (" + date + ")...";
    case Events::RunPhase::kNas:
      return "正在複製到 NAS (" + date + ")...";
    case Events::RunPhase::kStopping:
      return "已手動停止";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new phase has no text here.
  return "";
}

std::string run_end_text(Events::RunEnd end) {
  switch (end) {
    case Events::RunEnd::kDone:
      return "備份完成";
    case Events::RunEnd::kStopped:
      return "已手動停止";
    case Events::RunEnd::kNoCards:
      return "無有效 SD 卡";
    case Events::RunEnd::kFailed:
    case Events::RunEnd::kRefused:
      return "發生錯誤";
  }
  return "";
}

std::string row_phase_text(Events::RowPhase phase) {
  switch (phase) {
    case Events::RowPhase::kCopyingPhotos:
      return "複製照片中";
    case Events::RowPhase::kCopyingVideos:
      return "複製影片中";
    case Events::RowPhase::kVerifying:
      return "正在驗證中...";
    case Events::RowPhase::kPhotosDone:
      return "複製照片完成";
    case Events::RowPhase::kVideosDone:
      return "複製影片完成";
    case Events::RowPhase::kConverting:
      return "正在轉換 DNG";
    case Events::RowPhase::kVerifyFailed:
      return "校驗失敗 (請檢查內容)";
    case Events::RowPhase::kCopyFailed:
      return "複製失敗";
    case Events::RowPhase::kDiskFull:
      return "磁碟已滿";
  }
  return "";
}

const char* row_phase_colour(Events::RowPhase phase) {
  switch (phase) {
    case Events::RowPhase::kVerifying:
      return "#0A84FF";
    case Events::RowPhase::kVerifyFailed:
    case Events::RowPhase::kCopyFailed:
    case Events::RowPhase::kDiskFull:
      return "#FF453A";
    default:
      return "#98989D";
  }
}

std::string percent_text(int64_t done, int64_t total) {
  // The zero test avoids a division by zero, and the cast keeps the fraction: 1 of 3 gives
  // "33.3%", where integer division would give 0.
  const double fraction = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100.0);
  return text;
}

std::string row_status_line(std::optional<Events::RowPhase> phase, const RowFigures& figures) {
  // False when phase is empty, so the share before the first phase is of the amount done.
  const bool checking = phase == Events::RowPhase::kVerifying;
  std::string line = percent_text(checking ? figures.checked : figures.done, figures.total);
  if (figures.counts_bytes) line += " | " + speed_text(figures.bytes_per_second);
  // The phase goes in front last. With done 50 of 100 and 11010048 bytes per second while photos
  // are copied, the line is "複製照片中 | 50.0% | 10.50MB/s".
  if (phase) line = row_phase_text(*phase) + " | " + line;
  return line;
}

std::string speed_text(double bytes_per_second) {
  // Written as a negation so that NaN, which fails every comparison, also ends here.
  if (!(bytes_per_second >= 0)) return "0 B/s";
  // rsync's own steps: kB/s up to 1024 kB/s, then MB/s, then GB/s.
  double rate = bytes_per_second / 1024.0;
  const char* unit = "kB/s";
  // The largest step is tested first, since such a rate would pass the MB/s test too. 11010048
  // bytes per second is 10752 kB/s, above 1024 but not above 1048576, and so becomes "10.50MB/s".
  if (rate > 1024.0 * 1024.0) {
    rate /= 1024.0 * 1024.0;
    unit = "GB/s";
  } else if (rate > 1024.0) {
    rate /= 1024.0;
    unit = "MB/s";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%s", rate, unit);
  return text;
}

std::string guard_line(const Events::GuardReading& reading) {
  return (reading.paused ? "⏸ " : "▶ ") + reading.status + " | " + reading.temperature + " | IOPS " + reading.iops;
}

}  // namespace quorvel
