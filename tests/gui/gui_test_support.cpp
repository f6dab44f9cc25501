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
  if (interp_) return;
  if (must_run_everything()) FAIL() << "Tk cannot start under CI=true: " << why;
  GTEST_SKIP() << "no display, Tk tests skipped: " << why;
}

void TkTest::TearDown() { interp_.reset(); }

bool TkTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits at most a few ms: a timer keeps the loop from blocking forever.
    tk::TimerId tick = interp().after(5, [] {});
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
    interp().cancel_timer(tick);
  }
  return true;
}

}  // namespace quorvel::testing
