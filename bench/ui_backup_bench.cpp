// The real window through a whole backup of 4 exFAT card images at once (4
// transfers, one rsync each), 10,000 files across the cards, checksums on
// (a log line per verified file). Per run: the 99th percentile and the
// longest of the queue-poll ticks (wall clock; of the longest also the UI
// thread's own processor time), the longest gap of a 1 ms
// heartbeat timer, the UI thread's share of one core over the run (the app's
// own work outside rsync and hashing), and the process's peak resident
// memory. Medians of the runs are printed.
// With --floor the same load runs beside an idle window whose ticks take
// every record off the bus and drop it, drawing nothing: what the scheduler
// and the display server alone leave of a tick on this machine.
// Goals: 99th percentile tick <= 16 ms (one frame), longest tick <= 50 ms,
// UI thread < 15% of a core, peak memory <= 80 MB.
//
// Needs root (card images) and a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/ui_backup_bench [--floor] [FILES] [RUNS]

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings_manager.h"
#include "gui/app.h"
#include "gui/run_record.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "tk/interp.h"
#include "utils/allocator_limits.h"
#include "utils/process_run.h"
#include "utils/thread_time.h"

using namespace quorvel;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const std::string kScript = std::string(QUORVEL_SOURCE_DIR) + "/scripts/card-image";
constexpr int kCards = 4;

bool run(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv, std::chrono::minutes(5));
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
    std::fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), r.output.c_str(), r.error.c_str());
    return false;
  }
  return true;
}

// Unmounts the cards and removes the temporary folder however main ends.
struct Cleanup {
  fs::path dir;
  std::vector<fs::path> mount_points;
  ~Cleanup() {
    for (size_t i = 0; i < mount_points.size(); ++i)
      run({kScript, "unmount", mount_points[i].string(),
           (dir / ("card" + std::to_string(i) + ".img")).string()});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Photos of 2-30 KB and, every 500th file, a video of 1 MB.
void fill_card(const fs::path& mount_point, int card, int files) {
  std::ofstream(mount_point / "SN.txt") << "20260212_101500_BENCH_" << card;
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1000 + card);
  for (int i = 0; i < files; ++i) {
    const fs::path folder = mount_point / "DCIM" / (std::to_string(100 + i / 500) + "BENCH");
    if (i % 500 == 0) fs::create_directories(folder);
    char name[32];
    const bool video = i % 500 == 499;
    std::snprintf(name, sizeof name, video ? "MVI_%05d.MP4" : "IMG_%05d.JPG", i);
    const size_t size = video ? data.size() : 2048 + (i * 7919) % (28 * 1024);
    std::ofstream(folder / name, std::ios::binary)
        .write(data.data() + (i % 1000), static_cast<long>(size - 1000));
  }
}

// Peak resident memory (VmHWM) in MB; reset_peak() starts it again from now.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The tick lengths of the floor, in the window's own steps.
void record_floor_tick(App::PollStats& stats, double ms, double cpu_ms, double run_wait_ms) {
  if (ms > stats.longest_tick_ms) {
    stats.longest_tick_ms = ms;
    stats.longest_tick_run_wait_ms = run_wait_ms;
  }
  stats.longest_tick_cpu_ms = std::max(stats.longest_tick_cpu_ms, cpu_ms);
  ++stats.ticks;
  const auto step = static_cast<size_t>(ms / App::PollStats::kStepMs);
  ++stats.lengths[std::min(step, stats.lengths.size() - 1)];
}

// One backup beside an idle window: its records are taken off the bus at the
// window's pace (every 100 ms, every 10 ms while some are left) and dropped.
App::PollStats floor_run(tk::Interp& interp, const fs::path& work) {
  SafeQueue<RunRecord> records;
  QueuedRunEvents events(records, 1);
  BackupController controller;
  if (!controller.start_backup(RunSettings::from_config(work.string(), "", false), events))
    throw std::runtime_error("the backup was refused");
  App::PollStats stats;
  bool ended = false;
  std::function<void()> tick = [&] {
    const auto from = steady_clock::now();
    const double cpu_from = thread_cpu_ms();
    const double wait_from = thread_run_wait_ms();
    constexpr size_t kMostPerTick = 2000;
    size_t taken = logger.log_queue.take_up_to(kMostPerTick).size();
    for (const RunRecord& record : records.take_up_to(kMostPerTick - taken)) {
      ++taken;
      if (record.kind == RunRecord::Kind::kRunEnded) ended = true;
    }
    record_floor_tick(stats, duration<double, std::milli>(steady_clock::now() - from).count(),
                      thread_cpu_ms() - cpu_from, thread_run_wait_ms() - wait_from);
    if (!ended) interp.after(taken == kMostPerTick ? App::kBacklogIntervalMs : 100, tick);
  };
  interp.after(100, tick);
  while (!ended) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  controller.wait_for_run();
  while (logger.log_queue.get_nowait()) {
  }
  return stats;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int bench(int argc, char** argv);

int main(int argc, char** argv) {
  limit_allocator_arenas();  // as the program's own main does
  try {
    return bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ui_backup_bench: %s\n", e.what());
    return 1;
  }
}

int bench(int argc, char** argv) {
  const bool floor = argc > 1 && std::string(argv[1]) == "--floor";
  if (floor) --argc, ++argv;
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root for the card images\n");
    return 1;
  }
  char tmpl[] = "/tmp/ui-backup-bench-XXXXXX";
  Cleanup cleanup{mkdtemp(tmpl), {}};
  std::set<std::string> mount_points;
  for (int c = 0; c < kCards; ++c) {
    const std::string label = "QVUIBENCH" + std::to_string(c);
    const fs::path mount_point = fs::path("/media") / label;
    const fs::path image = cleanup.dir / ("card" + std::to_string(c) + ".img");
    run({kScript, "unmount", mount_point.string()});  // a card left by an interrupted run
    if (!run({kScript, "create", image.string(), "256", label}) ||
        !run({kScript, "mount", image.string(), label}))
      return 1;
    cleanup.mount_points.push_back(mount_point);
    mount_points.insert(mount_point.string());
  }
  const auto written_from = steady_clock::now();
  for (int c = 0; c < kCards; ++c) fill_card(cleanup.mount_points[c], c, files / kCards);
  std::fprintf(stderr, "%d cards, %d files written in %.1f s\n", kCards, files,
               duration<double>(steady_clock::now() - written_from).count());

  config.reset_to_defaults(false);
  config.MAX_WORKERS.set(kCards);  // every card copies at once, whatever the processor count
  SettingsManager::set_settings_file(cleanup.dir / "settings.json");
  testing::OnlyTheseCards source(&default_disk_source(), mount_points);
  ScopedDiskSource scoped(&source);
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the console echo of 10,000 lines
  auto interp = std::make_unique<tk::Interp>();
  std::unique_ptr<App> app;
  if (floor)
    interp->call({"wm", "geometry", ".", "1000x1100"});
  else
    app = std::make_unique<App>(*interp);
  interp->call({"update"});

  std::vector<double> ticks, tick_p99s, tick_cpus, tick_waits, gaps, shares, peaks, seconds_taken;
  for (int r = 0; r < runs; ++r) {
    const fs::path work = cleanup.dir / ("work" + std::to_string(r));
    fs::create_directories(work);
    if (app) {
      app->config_panel().entry_work().set(work.string());
      app->reset_poll_stats();
    }
    reset_peak();
    double gap = 0;
    auto last = steady_clock::now();
    bool stop = false;
    std::function<void()> beat = [&] {
      const auto now = steady_clock::now();
      gap = std::max(gap, duration<double, std::milli>(now - last).count());
      last = now;
      if (!stop) interp->after(1, beat);
    };
    const double cpu_from = thread_cpu_ms();
    const auto from = steady_clock::now();
    interp->after(1, beat);
    App::PollStats stats;
    if (app) {
      app->_on_start();
      // The running state ends with the run's final status.
      while (app->in_running_state()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    } else {
      stats = floor_run(*interp, work);
    }
    const double wall_ms = duration<double, std::milli>(steady_clock::now() - from).count();
    const double cpu_ms = thread_cpu_ms() - cpu_from;
    stop = true;
    interp->process_pending();
    if (app) {
      app->controller().wait_for_run();
      if (app->status_text() == "系統狀態: 發生錯誤") std::fprintf(stderr, "run %d ended with an error\n", r);
      stats = app->poll_stats();
    }
    ticks.push_back(stats.longest_tick_ms);
    tick_p99s.push_back(stats.percentile_ms(0.99));
    tick_cpus.push_back(stats.longest_tick_cpu_ms);
    tick_waits.push_back(stats.longest_tick_run_wait_ms);
    gaps.push_back(gap);
    shares.push_back(100.0 * cpu_ms / wall_ms);
    peaks.push_back(peak_rss_mb());
    seconds_taken.push_back(wall_ms / 1000);
    std::fprintf(
        stderr,
        "run %d: %.1f s, %ld ticks, 99th percentile tick %.2f ms, longest tick %.1f ms (of it %.1f ms waiting for a core; "
        "longest tick cpu %.1f ms), longest loop gap %.1f ms, UI thread %.1f%% of a core, peak memory %.1f MB\n",
        r, wall_ms / 1000, stats.ticks, tick_p99s.back(), ticks.back(), tick_waits.back(), tick_cpus.back(), gap, shares.back(),
        peaks.back());
    fs::remove_all(work);
  }
  app.reset();
  std::fprintf(
      stderr,
      "%smedians of %d runs, %d files on %d cards: %.1f s, 99th percentile tick %.2f ms, longest tick %.1f ms (of "
      "it %.1f ms waiting for a core; longest tick cpu %.1f ms), longest loop gap %.1f ms, UI thread %.1f%% of a "
      "core, peak memory %.1f MB\n"
      "goals: 99th percentile tick <= 16 ms, longest tick <= 50 ms, UI thread < 15%%, peak memory <= 80 MB\n",
      floor ? "floor (records dropped, nothing drawn): " : "", runs, files, kCards, median(seconds_taken), median(tick_p99s), median(ticks), median(tick_waits),
      median(tick_cpus), median(gaps), median(shares), median(peaks));
  return 0;
}
