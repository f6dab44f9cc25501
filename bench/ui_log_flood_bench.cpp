// The window under a flood of log lines: how long one queue-poll tick takes
// at most, how long the loop is held at most (a 1 ms heartbeat timer, which
// also waits for the repaints between ticks), and how long the whole drain
// takes. Three loads: 100,000 lines of 60 characters from 4 threads at once;
// a producer at 8,000 lines/s for 5 s; one line of 1 MB.
// Goal: no tick over 15 ms; the loop keeps turning during the drain.
//
// Run under a display: xvfb-run -a build/bench/ui_log_flood_bench [ROUNDS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/settings_manager.h"
#include "gui/app.h"
#include "tk/interp.h"

using namespace quorvel;
using namespace std::chrono;

namespace {

struct Figures {
  double longest_tick_ms = 0;
  double longest_tick_cpu_ms = 0;
  double longest_gap_ms = 0;
  double drain_ms = 0;
};

// Runs the loop until `done`, with a 1 ms heartbeat whose longest gap is kept.
Figures measure(tk::Interp& interp, App& app, const std::function<bool()>& done) {
  app.reset_poll_stats();
  Figures f;
  auto last = steady_clock::now();
  bool stop = false;
  std::function<void()> beat = [&] {
    const auto now = steady_clock::now();
    f.longest_gap_ms = std::max(f.longest_gap_ms, duration<double, std::milli>(now - last).count());
    last = now;
    if (!stop) interp.after(1, beat);
  };
  interp.after(1, beat);
  const auto start = steady_clock::now();
  while (!done()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  f.drain_ms = duration<double, std::milli>(steady_clock::now() - start).count();
  stop = true;
  interp.process_pending();
  f.longest_tick_ms = app.poll_stats().longest_tick_ms;
  f.longest_tick_cpu_ms = app.poll_stats().longest_tick_cpu_ms;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string line_of(int thread, int i) {
  std::string line = "[VERIFY] t" + std::to_string(thread) + " #" + std::to_string(i) + " ";
  line.resize(60, 'x');
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  config.reset_to_defaults(false);
  SettingsManager::set_settings_file("/tmp/ui_log_flood_bench_settings.json");
  // The console echo would measure the terminal, not the window.
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  std::unique_ptr<tk::Interp> interp;
  try {
    interp = std::make_unique<tk::Interp>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "needs a display: %s\n", e.what());
    return 1;
  }
  App app(*interp);
  interp->call({"update"});
  auto drained = [] { return logger.log_queue.empty(); };

  std::vector<double> burst_tick, burst_cpu, burst_gap, burst_drain, steady_tick, steady_cpu, steady_gap,
      steady_lag, big_tick, big_cpu, big_gap;
  for (int round = 0; round < rounds; ++round) {
    // 1. 100,000 lines from 4 threads at once, posted while the loop runs.
    std::atomic<int> posted{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
      producers.emplace_back([t, &posted] {
        for (int i = 0; i < 25000; ++i) {
          logger.info(line_of(t, i));
          ++posted;
        }
      });
    Figures f = measure(*interp, app, [&] { return posted.load() == 100000 && drained(); });
    for (auto& p : producers) p.join();
    burst_tick.push_back(f.longest_tick_ms);
    burst_cpu.push_back(f.longest_tick_cpu_ms);
    burst_gap.push_back(f.longest_gap_ms);
    burst_drain.push_back(f.drain_ms);

    // 2. A producer at 8,000 lines/s for 5 s; the lag is the largest queue
    // length seen, in seconds of production.
    std::atomic<bool> producing{true};
    std::atomic<size_t> most_queued{0};
    std::thread steady([&] {
      const auto start = steady_clock::now();
      int i = 0;
      while (steady_clock::now() - start < seconds(5)) {
        for (int k = 0; k < 80; ++k) logger.info(line_of(9, i++));
        most_queued = std::max(most_queued.load(), logger.log_queue.size());
        std::this_thread::sleep_until(start + microseconds(125LL * i));
      }
      producing = false;
    });
    f = measure(*interp, app, [&] { return !producing.load() && drained(); });
    steady.join();
    steady_tick.push_back(f.longest_tick_ms);
    steady_cpu.push_back(f.longest_tick_cpu_ms);
    steady_gap.push_back(f.longest_gap_ms);
    steady_lag.push_back(most_queued.load() / 8000.0 * 1000.0);

    // 3. One line of 1 MB.
    logger.warning(std::string(1 << 20, 'y'));
    f = measure(*interp, app, drained);
    big_tick.push_back(f.longest_tick_ms);
    big_cpu.push_back(f.longest_tick_cpu_ms);
    big_gap.push_back(f.longest_gap_ms);
  }
  std::fprintf(stderr,
               "rounds=%d (medians; a tick in wall-clock time and in the UI thread's own processor time)\n",
               rounds);
  std::fprintf(stderr,
               "100,000 lines from 4 threads: longest tick %.1f ms (cpu %.1f ms), longest loop gap %.1f ms, "
               "drained in %.0f ms\n",
               median(burst_tick), median(burst_cpu), median(burst_gap), median(burst_drain));
  std::fprintf(stderr,
               "8,000 lines/s for 5 s:         longest tick %.1f ms (cpu %.1f ms), longest loop gap %.1f ms, "
               "most queued %.0f ms of lines\n",
               median(steady_tick), median(steady_cpu), median(steady_gap), median(steady_lag));
  std::fprintf(stderr,
               "one 1 MB line:                longest tick %.1f ms (cpu %.1f ms), longest loop gap %.1f ms\n",
               median(big_tick), median(big_cpu), median(big_gap));
  std::fprintf(stderr, "goal: no tick over 15 ms\n");
  return 0;
}
