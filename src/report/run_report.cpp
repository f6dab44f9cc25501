#include "report/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvel {

Tally tally(const CardReport& card, ReportFile::State state) {
  Tally t;
  for (const ReportFile& file : card.files) {
    if (file.state != state) continue;
    ++t.files;
    t.bytes += file.size;
  }
  return t;
}

Tally selected(const CardReport& card) {
  Tally t;
  for (const ReportFile& file : card.files) {
    ++t.files;
    t.bytes += file.size;
  }
  return t;
}

bool backed_up(ReportFile::State state) {
  return state == ReportFile::State::kCopied || state == ReportFile::State::kPresent;
}

Tally not_backed_up(const CardReport& card) {
  Tally t;
  for (const ReportFile& file : card.files) {
    if (backed_up(file.state)) continue;
    ++t.files;
    t.bytes += file.size;
  }
  return t;
}

double average_speed(const CardReport& card) {
  if (card.seconds <= 0) return 0;
  return static_cast<double>(tally(card, ReportFile::State::kCopied).bytes) / card.seconds;
}

std::string result_text(RunReport::Result result) {
  switch (result) {
    case RunReport::Result::kDone:
      return "備份完成";
    case RunReport::Result::kFailed:
      return "發生錯誤";
    case RunReport::Result::kStopped:
      return "已手動停止";
  }
  return "";
}

std::string result_text(CardReport::Result result) {
  switch (result) {
    case CardReport::Result::kDone:
      return "完成";
    case CardReport::Result::kFailed:
      return "失敗";
    case CardReport::Result::kStopped:
      return "已停止";
  }
  return "";
}

std::string result_text(NasReport::Result result) {
  switch (result) {
    case NasReport::Result::kDone:
      return "完成";
    case NasReport::Result::kFailed:
      return "失敗";
    case NasReport::Result::kStopped:
      return "已停止";
    case NasReport::Result::kSkipped:
      return "未執行";
  }
  return "";
}

std::string state_text(ReportFile::State state) {
  switch (state) {
    case ReportFile::State::kCopied:
      return "已複製";
    case ReportFile::State::kPresent:
      return "已存在";
    case ReportFile::State::kFailed:
      return "失敗";
    case ReportFile::State::kStopped:
      return "已停止";
    case ReportFile::State::kNotReached:
      return "未複製";
  }
  return "";
}

std::string result_key(RunReport::Result result) {
  switch (result) {
    case RunReport::Result::kDone:
      return "done";
    case RunReport::Result::kFailed:
      return "failed";
    case RunReport::Result::kStopped:
      return "stopped";
  }
  return "";
}

std::string result_key(CardReport::Result result) {
  switch (result) {
    case CardReport::Result::kDone:
      return "done";
    case CardReport::Result::kFailed:
      return "failed";
    case CardReport::Result::kStopped:
      return "stopped";
  }
  return "";
}

std::string result_key(NasReport::Result result) {
  switch (result) {
    case NasReport::Result::kDone:
      return "done";
    case NasReport::Result::kFailed:
      return "failed";
    case NasReport::Result::kStopped:
      return "stopped";
    case NasReport::Result::kSkipped:
      return "skipped";
  }
  return "";
}

std::string state_key(ReportFile::State state) {
  switch (state) {
    case ReportFile::State::kCopied:
      return "copied";
    case ReportFile::State::kPresent:
      return "already_present";
    case ReportFile::State::kFailed:
      return "failed";
    case ReportFile::State::kStopped:
      return "stopped";
    case ReportFile::State::kNotReached:
      return "not_reached";
  }
  return "";
}

std::string duration_text(double seconds) {
  if (seconds < 60) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f 秒", std::max(0.0, seconds));
    return text;
  }
  const long whole = std::lround(seconds);
  const long hours = whole / 3600, minutes = whole % 3600 / 60, rest = whole % 60;
  std::string text = hours > 0 ? std::to_string(hours) + " 小時 " : "";
  return text + std::to_string(minutes) + " 分 " + std::to_string(rest) + " 秒";
}

namespace {

std::string format_local(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point when) {
  return format_local(when, "%Y-%m-%d %H:%M:%S");
}

std::string local_stamp(std::chrono::system_clock::time_point when) {
  return format_local(when, "%Y%m%d-%H%M%S");
}

std::string iso_time_text(std::chrono::system_clock::time_point when) {
  std::string text = format_local(when, "%Y-%m-%dT%H:%M:%S%z");
  // strftime's +0800 as +08:00
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

}  // namespace quorvel
