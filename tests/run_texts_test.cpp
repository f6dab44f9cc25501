// The window's words and colours for a row's status line (no Tk).

#include "gui/run_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using Phase = RunEvents::RowPhase;
constexpr double kMB = 1024.0 * 1024.0;

TEST(RunTextsTest, StatusLineSharesTheCheckWhileCopiesAreChecked) {
  struct Case {
    std::optional<Phase> phase;
    RowFigures figures;
    std::string line;
    std::string colour;
  } cases[] = {
      {std::nullopt, {50, 0, 400, 4 * kMB, true}, "12.5% | 4.00MB/s", "#98989D"},
      {Phase::kCopyingVideos, {400, 100, 400, 4.14 * kMB, true}, "複製影片中 | 100.0% | 4.14MB/s", "#98989D"},
      // rsync has ended: the share is of the bytes checked, the speed the check's.
      {Phase::kVerifying, {400, 252, 400, 85.5 * kMB, true}, "正在驗證中... | 63.0% | 85.50MB/s", "#0A84FF"},
      {Phase::kVerifying, {400, 0, 400, -1, true}, "正在驗證中... | 0.0% | 0 B/s", "#0A84FF"},
      {Phase::kVerifying, {0, 0, 0, -1, true}, "正在驗證中... | 0.0% | 0 B/s", "#0A84FF"},
      {Phase::kVerifyFailed, {400, 252, 400, 85.5 * kMB, true}, "校驗失敗 (請檢查內容) | 100.0% | 85.50MB/s",
       "#FF453A"},
      {Phase::kVideosDone, {400, 400, 400, 4 * kMB, true}, "複製影片完成 | 100.0% | 4.00MB/s", "#98989D"},
      {Phase::kConverting, {3, 0, 12, -1, false}, "正在轉換 DNG | 25.0%", "#98989D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_status_line(c.phase, c.figures), c.line);
    EXPECT_STREQ(c.phase ? row_phase_colour(*c.phase) : "#98989D", c.colour.c_str()) << c.line;
  }
}

}  // namespace
}  // namespace quorvel
