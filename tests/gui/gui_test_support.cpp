/*
 * Starts one Tk interpreter per test, drives its event loop by hand, and builds run records that
 * tests can hand to the window without a real backup.
 */
#include "gui_test_support.h"

#include <tcl.h>

#include "test_support.h"

namespace quorvel::testing {

std::unique_ptr<tk::Interp> TkTest::start_tk(std::string* why) {
  try {
    return std::make_unique<tk::Interp>();
  } catch (const std::exception& e) {
    *why = e.what();
    return nullptr;
  }
}

void TkTest::SetUp() {
  std::string why;
  interp_ = start_tk(&why);
  // On failure interp_ stays null, so interp() must not be called; FAIL and GTEST_SKIP both return
  // from here, and GoogleTest then leaves out the test body.
  if (interp_) return;
  if (must_run_everything()) FAIL() << "Tk cannot start under CI=true: " << why;
  GTEST_SKIP() << "no display, Tk tests skipped: " << why;
}

void TkTest::TearDown() { interp_.reset(); }

bool TkTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition comes before the deadline, so one that already holds succeeds even with a zero
  // limit and no event handled.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits at most a few ms: a timer keeps the loop from blocking forever.
    tk::TimerId tick = interp().after(5, [] {});
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // If another event woke the loop, the tick is still pending; uncancelled ones would pile up
    // turn after turn.
    interp().cancel_timer(tick);
  }
  return true;
}

RunRecord listed_record(const std::string& id, int64_t photos, int64_t videos, const std::string& title,
                        RunEvents::Unit unit) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowListed;
  r.row_id = id;
  r.title = title;
  r.unit = unit;
  r.photos_total = photos;
  r.videos_total = videos;
  return r;
}

// An empty optional stays empty in the record, distinct from a count of 0.
RunRecord progress_record(const std::string& id, std::optional<int64_t> photos, std::optional<int64_t> videos,
                          double bytes_per_second, std::optional<RunEvents::RowPhase> phase) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowProgress;
  r.row_id = id;
  r.progress.photos_done = photos;
  r.progress.videos_done = videos;
  r.progress.bytes_per_second = bytes_per_second;
  r.progress.phase = phase;
  return r;
}

RunRecord ended_record(const std::string& id, RunEvents::RowEnd end) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowEnded;
  r.row_id = id;
  r.row_end = end;
  return r;
}

}  // namespace quorvel::testing
