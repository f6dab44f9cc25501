// Posting to the UI thread under load: how long a flood of posted calls
// keeps timers waiting, and how fast the calls are run.
//
// Run under a display: xvfb-run -a build/bench/ui_post_bench [calls_per_thread]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tk/interp.h"

using namespace std::chrono;

int main(int argc, char** argv) {
  const int per_thread = argc > 1 ? std::atoi(argv[1]) : 5000;
  constexpr int kThreads = 4;
  std::unique_ptr<quorvel::tk::Interp> interp;
  try {
    interp = std::make_unique<quorvel::tk::Interp>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "needs a display: %s\n", e.what());
    return 1;
  }
  // A 1 ms heartbeat timer; the largest gap between its runs is how long
  // the flood held the loop.
  auto last = steady_clock::now();
  double worst_gap_ms = 0;
  bool stop = false;
  std::function<void()> beat = [&] {
    const auto now = steady_clock::now();
    worst_gap_ms = std::max(worst_gap_ms, duration<double, std::milli>(now - last).count());
    last = now;
    if (!stop) interp->after(1, beat);
  };
  interp->after(1, beat);

  std::atomic<long> done{0};
  volatile double sink = 0;
  const auto start = steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      auto poster = interp->poster();
      for (int i = 0; i < per_thread; ++i)
        poster.post([&] {
          for (int k = 0; k < 200; ++k) sink = sink + k;  // a little work per call
          ++done;
        });
    });
  const long total = static_cast<long>(kThreads) * per_thread;
  while (done < total) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  const double elapsed_ms = duration<double, std::milli>(steady_clock::now() - start).count();
  stop = true;
  for (auto& t : threads) t.join();
  std::printf("calls: %ld in %.1f ms (%.0f calls/s); worst timer gap during the flood: %.1f ms\n", total,
              elapsed_ms, total / (elapsed_ms / 1000.0), worst_gap_ms);
  return 0;
}
