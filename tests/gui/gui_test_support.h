#pragma once
// A fixture for tests that need Tk: skips without a display, fails instead
// when every test must run (CI=true).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/run_record.h"
#include "tk/interp.h"

namespace quorvel::testing {

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  tk::Interp& interp() { return *interp_; }
  // Runs the event loop until `done` holds or `limit` passes; true if done.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Starts Tk, or reports why it cannot (null).
  static std::unique_ptr<tk::Interp> start_tk(std::string* why);

  std::unique_ptr<tk::Interp> interp_;
};

// Records as a run tells them, for handing to the window directly.
RunRecord listed_record(const std::string& id, int64_t photos, int64_t videos, const std::string& title = "",
                        RunEvents::Unit unit = RunEvents::Unit::kBytes);
RunRecord progress_record(const std::string& id, std::optional<int64_t> photos, std::optional<int64_t> videos,
                          double bytes_per_second = -1,
                          std::optional<RunEvents::RowPhase> phase = std::nullopt);
RunRecord ended_record(const std::string& id, RunEvents::RowEnd end);

}  // namespace quorvel::testing
