// The real window through a whole backup of 4 exFAT card images at once (4
// transfers, one rsync each), 10,000 files across the cards, checksums on
// (a log line per verified file). Per run: the 99th percentile and the
// longest of the queue-poll ticks (wall clock; of the longest also the UI
// thread's own processor time), the longest gap of a 1 ms
// heartbeat timer, the UI thread's share of one core over the run (the app's
// own work outside rsync and hashing), and the process's peak resident
// memory. Medians of the runs are printed.
// Goals: 99th percentile tick <= 16 ms (one frame), longest tick <= 50 ms,
// UI thread < 15% of a core, peak memory <= 80 MB.
//
// Needs root (card images) and a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/ui_backup_bench [FILES] [RUNS]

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
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "tk/interp.h"
#include "utils/allocator_limits.h"
#include "utils/process_run.h"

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

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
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
  auto app = std::make_unique<App>(*interp);
  interp->call({"update"});

  std::vector<double> ticks, tick_p99s, tick_cpus, tick_waits, gaps, shares, peaks, seconds_taken;
  for (int r = 0; r < runs; ++r) {
    const fs::path work = cleanup.dir / ("work" + std::to_string(r));
    fs::create_directories(work);
    app->config_panel().entry_work().set(work.string());
    reset_peak();
    app->reset_poll_stats();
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
    app->_on_start();
    interp->after(1, beat);
    const std::string error_text = "系統狀態: 發生錯誤";
    // The running state ends with the run's final status.
    while (app->in_running_state()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    const double wall_ms = duration<double, std::milli>(steady_clock::now() - from).count();
    const double cpu_ms = thread_cpu_ms() - cpu_from;
    stop = true;
    interp->process_pending();
    app->controller().wait_for_run();
    if (app->status_text() == error_text) std::fprintf(stderr, "run %d ended with an error\n", r);
    ticks.push_back(app->poll_stats().longest_tick_ms);
    tick_p99s.push_back(app->poll_stats().percentile_ms(0.99));
    tick_cpus.push_back(app->poll_stats().longest_tick_cpu_ms);
    tick_waits.push_back(app->poll_stats().longest_tick_run_wait_ms);
    gaps.push_back(gap);
    shares.push_back(100.0 * cpu_ms / wall_ms);
    peaks.push_back(peak_rss_mb());
    seconds_taken.push_back(wall_ms / 1000);
    std::fprintf(
        stderr,
        "run %d: %.1f s, 99th percentile tick %.2f ms, longest tick %.1f ms (of it %.1f ms waiting for a core; "
        "longest tick cpu %.1f ms), longest loop gap %.1f ms, UI thread %.1f%% of a core, peak memory %.1f MB\n",
        r, wall_ms / 1000, tick_p99s.back(), ticks.back(), tick_waits.back(), tick_cpus.back(), gap, shares.back(),
        peaks.back());
    fs::remove_all(work);
  }
  app.reset();
  std::fprintf(
      stderr,
      "medians of %d runs, %d files on %d cards: %.1f s, 99th percentile tick %.2f ms, longest tick %.1f ms (of "
      "it %.1f ms waiting for a core; longest tick cpu %.1f ms), longest loop gap %.1f ms, UI thread %.1f%% of a "
      "core, peak memory %.1f MB\n"
      "goals: 99th percentile tick <= 16 ms, longest tick <= 50 ms, UI thread < 15%%, peak memory <= 80 MB\n",
      runs, files, kCards, median(seconds_taken), median(tick_p99s), median(ticks), median(tick_waits),
      median(tick_cpus), median(gaps), median(shares), median(peaks));
  return 0;
}
