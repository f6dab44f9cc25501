// A whole backup against plain rsync, on the same cards in one run:
//
//   backup_bench [--dir FOLDER] [--runs N] [--sets 1,2] [--mib N] [--files N] [--diagnose]
//   backup_bench --card-speed [--speeds 100,300] [--cases one,two,busy] [--dir FOLDER] [--runs N]
//
// --card-speed: cards read at a card reader's speed instead (see card_speed.h):
// one 1.2 GB card at each speed (one), two cards at once (two) and one card
// beside two busy loops (busy), each against a bare rsync -a, cold; --cases
// picks some of them (default all).
//
// Needs root (card images, dropping caches). FOLDER (default /var/tmp) must be
// on a disk, not a tmpfs: it holds the card images and the working folder.
// Data set 1: two exFAT cards holding together --mib MiB (default 2304) of
// RAW-sized, JPEG-sized and video-sized files. Data set 2: one card of
// --files (default 10,000) JPEG-sized files of 20-200 KiB in DCIM/1xxCANON
// folders of at most 999 files. Every card
// has an SN.txt, and the loop devices use direct I/O, so a card read whose
// blocks are not cached comes from the disk.
//
// Timed, --runs times each (default 3; 0 for --diagnose alone), warm and cold:
//   rsync -a            one rsync per card, the cards at the same time
//   rsync -a + md5sum   the same, then md5sum of each card's files and copies
//   backup              BackupController (start_backup + wait_for_run, checksums
//                       on) in a child process, whose peak memory is read
// warm: the card files are read before each run; cold: sync and drop_caches.
// The target is emptied and synced before every run. Beside each time: the
// CPU seconds of the processes the run started and of the cards' FUSE
// drivers, and what was read from the cards' devices; other work on the
// machine moves the times, hardly these.
//
// --diagnose then runs one more backup of each kind with /proc sampled and
// prints where the cores went, and a per-second timeline.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bench_support.h"
#include "card_speed.h"
#include "run_records.h"
#include "config/config.h"
#include "core/backup_controller.h"
#include "core_usage.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "utils/logger.h"

using namespace quorvel;
using namespace quorvel::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFinished = "備份完成";
constexpr double kWarmGoal = 0.6;
constexpr double kColdGoal = 2.4;
constexpr double kMemoryGoalMb = 80;

// ---- The backup in its own process ----

// With QUORVEL_BENCH_TRACE=FILE, the backup child appends every log line to
// FILE after its wall-clock time (seconds since 1970, as strace -ttt gives),
// between a "run started" and a "run ended" line: the phases of a run can
// then be put beside the programs it started.
class LogTrace {
 public:
  explicit LogTrace(const char* path) : file_(path ? std::fopen(path, "a") : nullptr) {
    if (!file_) return;
    line("run started");
    listener_ = logger.add_listener([this](const LogRecord& record) { line(record.level + " " + record.message); });
  }
  ~LogTrace() {
    if (!file_) return;
    logger.remove_listener(listener_);
    std::fclose(file_);
  }
  LogTrace(const LogTrace&) = delete;
  LogTrace& operator=(const LogTrace&) = delete;

  void line(const std::string& text) const {
    if (!file_) return;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> guard(mutex_);
    std::fprintf(file_, "%lld.%06ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, text.c_str());
    std::fflush(file_);
  }

 private:
  FILE* file_;
  int listener_ = -1;
  mutable std::mutex mutex_;
};

// Child mode: one backup of the given cards into the working folder, the bus
// drained every 100 ms as the window does. Prints a result line last.
int backup_child(const std::string& working_folder, const std::set<std::string>& cards) {
  config.reset_to_defaults(true);  // a packaged build's settings: no debug lines
  config.ENABLE_CHECKSUM.set(true);
  testing::OnlyTheseCards narrowed(&default_disk_source(), cards);
  ScopedDiskSource scoped(&narrowed);
  const auto start = Clock::now();
  std::string status;
  const LogTrace trace(std::getenv("QUORVEL_BENCH_TRACE"));
  {
    BackupController controller;
    testing::start_run(controller, working_folder);
    auto drain = [&] {
      while (logger.log_queue.get_nowait()) {
      }
      for (auto& s : testing::recorded_events().take_statuses()) status = s;
      testing::recorded_events().take_tasks();
    };
    // Drained every 100 ms as the window does, and timed to the run's own
    // end, not to the next drain after it (up to 100 ms later).
    while (!controller.wait_for_run_for(std::chrono::milliseconds(100))) drain();
    drain();
  }
  trace.line("run ended");
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("\nBENCH_RESULT\t%s\t%ld\t%.3f\n", status.c_str(), self.ru_maxrss, seconds_since(start));
  std::fflush(stdout);
  return status == kFinished ? 0 : 1;
}

struct BackupRun {
  double seconds = 0;
  double own_peak_mb = 0;   // the backup process itself
  double tree_peak_mb = 0;  // it or the largest rsync it reaped (wait4)
};

// Starts this program in child mode; its output goes to log_path.
pid_t start_backup_child(const fs::path& working_folder, const std::vector<fs::path>& cards,
                         const fs::path& log_path) {
  std::vector<std::string> args{"backup_bench", "--backup-child", working_folder.string()};
  for (const auto& card : cards) args.push_back(card.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot create " + log_path.string());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  ::close(log);
  if (pid < 0) throw std::runtime_error("cannot fork");
  return pid;
}

std::string last_lines(const fs::path& path, size_t count) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    out += lines[i] + "\n";
  return out;
}

BackupRun finish_backup_child(pid_t pid, Clock::time_point start, const fs::path& log_path) {
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  BackupRun run;
  run.seconds = seconds_since(start);
  run.tree_peak_mb = usage.ru_maxrss * 1024.0 / 1e6;
  const std::string tail = last_lines(log_path, 1);
  long own_kb = 0;
  if (std::sscanf(tail.c_str(), "BENCH_RESULT\t%*[^\t]\t%ld", &own_kb) == 1)
    run.own_peak_mb = own_kb * 1024.0 / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the backup did not end with " + std::string(kFinished) + "; its last lines:\n" +
                             last_lines(log_path, 15));
  }
  return run;
}

// ---- Data sets ----

struct DataSet {
  std::string name;
  std::vector<std::unique_ptr<BenchCard>> cards;
  std::vector<CardData> data;  // per card

  std::vector<fs::path> mount_points() const {
    std::vector<fs::path> out;
    for (const auto& c : cards) out.push_back(c->mount_point());
    return out;
  }
  std::vector<std::string> all_files() const {
    std::vector<std::string> out;
    for (const auto& d : data) out.insert(out.end(), d.files.begin(), d.files.end());
    return out;
  }
  int64_t bytes() const {
    int64_t total = 0;
    for (const auto& d : data) total += d.bytes;
    return total;
  }
};

void write_serial(const fs::path& card, const std::string& serial) {
  std::ofstream out(card / "SN.txt");
  if (!(out << serial) || !out.flush()) throw std::runtime_error("cannot write SN.txt on " + card.string());
}

DataSet make_large_files(const fs::path& dir, int64_t mib) {
  DataSet set{"data set 1: two cards, RAW/JPEG/video-sized files"};
  const char* labels[] = {"QVBENCH_A", "QVBENCH_B"};
  for (int i = 0; i < 2; ++i) {
    const int64_t share = mib / 2;
    set.cards.push_back(std::make_unique<BenchCard>(dir / (std::string(labels[i]) + ".img"),
                                                    share + share / 8 + 64, labels[i], true));
    const fs::path card = set.cards.back()->mount_point();
    write_serial(card, "20260212_093000_EOS-R5_" + std::to_string(i + 1));
    set.data.push_back(write_mixed_data(card, share << 20, 7 + i, i == 0 ? "A" : "B"));
  }
  return set;
}

DataSet make_small_files(const fs::path& dir, int count, const std::atomic<bool>& interrupted) {
  DataSet set{"data set 2: one card, " + std::to_string(count) + " JPEG-sized files"};
  // exFAT gives such a card 32 KiB clusters: room for the slack too.
  const int64_t mib = int64_t(count) * 110 / 1024 * 5 / 4 + 64;
  set.cards.push_back(std::make_unique<BenchCard>(dir / "QVBENCH_S.img", mib, "QVBENCH_S", true));
  const fs::path card = set.cards.back()->mount_point();
  write_serial(card, "20260213_141500_EOS-R6_3");
  CardData data;
  std::mt19937_64 rng(11);
  for (int i = 0; i < count && !interrupted; ++i) {
    const fs::path folder = card / "DCIM" / (std::to_string(100 + i / 999) + "CANON");
    if (i % 999 == 0) fs::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i % 9999 + 1);
    const int64_t size = (20 + static_cast<int64_t>(rng() % 181)) * 1024;
    write_random_file(folder / name, size, rng);
    data.files.push_back((folder / name).string());
    data.bytes += size;
  }
  set.data.push_back(std::move(data));
  return set;
}

// ---- The timed ways ----

// Runs one job per card at the same time; rethrows the first failure.
void per_card(size_t cards, const std::function<void(size_t)>& job) {
  std::vector<std::thread> lanes;
  std::vector<std::exception_ptr> errors(cards);
  for (size_t i = 0; i < cards; ++i) {
    lanes.emplace_back([&, i] {
      try {
        job(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  for (auto& lane : lanes) lane.join();
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// The digests md5sum prints for files, in order, in batches (as xargs would).
std::vector<std::string> md5sums(const std::vector<std::string>& files) {
  constexpr size_t kBatch = 1000;
  std::vector<std::string> sums;
  for (size_t at = 0; at < files.size(); at += kBatch) {
    std::vector<std::string> argv{"md5sum", "--"};
    argv.insert(argv.end(), files.begin() + at, files.begin() + std::min(files.size(), at + kBatch));
    std::istringstream out(run(argv));
    for (std::string line; std::getline(out, line);) sums.push_back(line.substr(0, 32));
  }
  return sums;
}

double time_rsync(const DataSet& set, const fs::path& target, bool with_md5) {
  fs::create_directories(target);
  const auto start = Clock::now();
  per_card(set.cards.size(), [&](size_t i) {
    const fs::path card = set.cards[i]->mount_point();
    const fs::path lane = target / set.cards[i]->label();
    run({"rsync", "-a", card.string() + "/", lane.string() + "/"});
    if (!with_md5) return;
    std::vector<std::string> copies;
    for (const auto& f : set.data[i].files)
      copies.push_back((lane / fs::path(f).lexically_relative(card)).string());
    if (md5sums(set.data[i].files) != md5sums(copies)) throw std::runtime_error("md5sum: a copy differs");
  });
  return seconds_since(start);
}

// Every card file must have arrived whole: a benchmark of a backup that
// lost files would measure nothing.
void check_backup_target(const DataSet& set, const fs::path& target) {
  int64_t files = 0, bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    // The run's checksum manifests and its report are not card files.
    const auto folder = entry.path().parent_path().filename();
    if (!entry.is_regular_file() || folder == "checksums" || folder == "reports") continue;
    ++files;
    bytes += static_cast<int64_t>(entry.file_size());
  }
  size_t expected = 0;
  for (const auto& d : set.data) expected += d.files.size();
  if (files != static_cast<int64_t>(expected) || bytes != set.bytes()) {
    throw std::runtime_error("the backup left " + std::to_string(files) + " files, " + std::to_string(bytes) +
                             " bytes; the cards hold " + std::to_string(expected) + " files, " +
                             std::to_string(set.bytes()) + " bytes");
  }
}

// FUSE driver processes serving the cards (their command line names the mount point).
std::vector<pid_t> driver_processes(const DataSet& set) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& mp : set.mount_points()) {
      if (cmdline.find("exfat") != std::string::npos &&
          cmdline.find(mp.string() + '\0') != std::string::npos) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
  }
  return found;
}

// What a timed run cost beside its time, which other work on the machine
// does not move: the CPU of every process it ran (from the rusage of the
// reaped children, so rsync's helpers and md5sum count) and of the cards'
// FUSE drivers, and the bytes read from the cards' own devices.
struct Cost {
  double cpu_seconds = 0;
  double card_mb = 0;
};

class CostMeter {
 public:
  explicit CostMeter(const DataSet& set) : drivers_(driver_processes(set)) {
    for (const auto& card : set.cards) devices_.push_back(fs::path(card->loop_device()).filename());
    children_ = children_cpu();
    drivers_cpu_ = drivers_cpu();
    card_sectors_ = card_sectors();
  }
  Cost cost() const {
    return Cost{children_cpu() - children_ + drivers_cpu() - drivers_cpu_,
                (card_sectors() - card_sectors_) * 512 / 1e6};
  }

 private:
  static double children_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  double drivers_cpu() const {
    double total = 0;
    for (pid_t pid : drivers_) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::istringstream fields(text.substr(text.rfind(')') + 2));
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
      if (f.size() > 12) total += (std::stod(f[11]) + std::stod(f[12])) / ::sysconf(_SC_CLK_TCK);
    }
    return total;
  }
  double card_sectors() const {
    double total = 0;
    for (const std::string& device : devices_) {
      std::ifstream in("/sys/block/" + device + "/stat");
      double reads = 0, merged = 0, sectors = 0;
      in >> reads >> merged >> sectors;
      total += sectors;
    }
    return total;
  }

  std::vector<pid_t> drivers_;
  std::vector<std::string> devices_;
  double children_ = 0, drivers_cpu_ = 0, card_sectors_ = 0;
};

BackupRun time_backup(const DataSet& set, const fs::path& target, const fs::path& log_path,
                      CoreUsageSampler::Options* sampled = nullptr, std::string* report = nullptr) {
  fs::create_directories(target);
  const auto start = Clock::now();
  const pid_t pid = start_backup_child(target, set.mount_points(), log_path);
  std::unique_ptr<CoreUsageSampler> sampler;
  if (sampled) {
    sampled->root = pid;
    sampler = std::make_unique<CoreUsageSampler>(*sampled);
    sampler->start();
  }
  BackupRun run = finish_backup_child(pid, start, log_path);
  if (sampler) {
    sampler->stop();
    *report = sampler->summary() + "\n  per second (CPU as % of one core):\n" + sampler->timeline();
  }
  check_backup_target(set, target);
  return run;
}

// ---- Rounds and figures ----

std::atomic<bool> interrupted{false};

void check_interrupted() {
  if (interrupted) throw std::runtime_error("interrupted");
}

void prepare(const DataSet& set, const fs::path& target, bool cold) {
  check_interrupted();
  fs::remove_all(target);
  run({"sync"});
  if (cold) {
    drop_caches();
  } else {
    read_files(set.all_files());
  }
}

struct Row {
  std::vector<double> seconds;
  std::vector<double> cpu_seconds, card_mb;
  std::vector<double> own_peak_mb, tree_peak_mb;
};

void print_row(const char* name, const char* mode, const Row& row, int64_t bytes) {
  const Spread s = spread_of(row.seconds);
  std::printf("  %-20s %s  median %7.2f s (%4.0f MB/s)  min %7.2f  max %7.2f   CPU %6.1f s  card read %6.0f MB\n",
              name, mode, s.median, bytes / 1e6 / s.median, s.min, s.max, spread_of(row.cpu_seconds).median,
              spread_of(row.card_mb).median);
}

// Other work on the machine skews every figure: printed beside them.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

using Table = std::array<std::array<Row, 3>, 2>;  // [warm, cold][rsync, rsync + md5sum, backup]
const char* kWays[] = {"rsync -a", "rsync -a + md5sum", "backup"};

Table timed_runs(const DataSet& set, const fs::path& target, const fs::path& log_path, int runs) {
  Table rows;
  for (int cold = 0; cold < 2; ++cold) {
    for (int round = 0; round < runs; ++round) {
      for (int way = 0; way < 3; ++way) {
        prepare(set, target, cold);
        Row& row = rows[cold][way];
        const CostMeter meter(set);
        if (way < 2) {
          row.seconds.push_back(time_rsync(set, target, way == 1));
        } else {
          BackupRun b = time_backup(set, target, log_path);
          row.seconds.push_back(b.seconds);
          row.own_peak_mb.push_back(b.own_peak_mb);
          row.tree_peak_mb.push_back(b.tree_peak_mb);
        }
        const Cost cost = meter.cost();
        row.cpu_seconds.push_back(cost.cpu_seconds);
        row.card_mb.push_back(cost.card_mb);
        std::printf("    %s %-18s run %d: %7.2f s\n", cold ? "cold" : "warm", kWays[way], round + 1,
                    row.seconds.back());
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(target);
  return rows;
}

void print_figures(const DataSet& set, const Table& rows) {
  std::printf("  --- %s (load average %s) ---\n", set.name.c_str(), load_average().c_str());
  for (int cold = 0; cold < 2; ++cold) {
    for (int way = 0; way < 3; ++way)
      print_row(kWays[way], cold ? "cold" : "warm", rows[cold][way], set.bytes());
  }
  const double warm_ratio = spread_of(rows[0][2].seconds).median / spread_of(rows[0][1].seconds).median;
  const double cold_ratio = spread_of(rows[1][2].seconds).median / spread_of(rows[1][0].seconds).median;
  std::printf("  warm: backup / (rsync -a + md5sum) = %.2f  (goal <= %.1f: %s)\n", warm_ratio, kWarmGoal,
              verdict(warm_ratio <= kWarmGoal));
  std::printf("  cold: backup / rsync -a            = %.2f  (goal <= %.1f: %s)\n", cold_ratio, kColdGoal,
              verdict(cold_ratio <= kColdGoal));
  // The load-independent side: with every core busy, a way needs at least
  // its CPU time divided by the cores.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (int cold = 0; cold < 2; ++cold) {
    const double backup_cpu = spread_of(rows[cold][2].cpu_seconds).median;
    const double md5_cpu = spread_of(rows[cold][1].cpu_seconds).median;
    std::printf("  %s CPU: backup %.1f s = %.2f x (rsync -a + md5sum); on %u cores the backup takes >= %.1f s\n",
                cold ? "cold" : "warm", backup_cpu, backup_cpu / md5_cpu, cores, backup_cpu / cores);
  }
  std::vector<double> own, tree;
  for (const Row& row : {rows[0][2], rows[1][2]}) {
    own.insert(own.end(), row.own_peak_mb.begin(), row.own_peak_mb.end());
    tree.insert(tree.end(), row.tree_peak_mb.begin(), row.tree_peak_mb.end());
  }
  const Spread o = spread_of(own), t = spread_of(tree);
  std::printf(
      "  backup peak memory (MB): own median %.1f, min %.1f, max %.1f (goal <= %.0f: %s); "
      "with its largest rsync (wait4) max %.1f\n",
      o.median, o.min, o.max, kMemoryGoalMb, verdict(o.max <= kMemoryGoalMb), t.max);
  std::fflush(stdout);
}

// One warm and one cold backup with /proc sampled.
void diagnose(const DataSet& set, const fs::path& target, const fs::path& log_path) {
  for (int cold = 0; cold < 2; ++cold) {
    prepare(set, target, cold);
    CoreUsageSampler::Options options;
    options.drivers = driver_processes(set);
    for (const auto& mp : set.mount_points()) options.card_folders.push_back(mp.string());
    for (const auto& card : set.cards)
      options.card_devices.push_back(fs::path(card->loop_device()).filename());
    options.target_folder = target.string();
    std::string report;
    const BackupRun b = time_backup(set, target, log_path, &options, &report);
    std::printf("\n  --- where the cores went: %s backup, %s (%.2f s, sampled; load average %s) ---\n%s",
                cold ? "cold" : "warm", set.name.c_str(), b.seconds, load_average().c_str(), report.c_str());
    std::fflush(stdout);
  }
  fs::remove_all(target);
}

void measure(const DataSet& set, const fs::path& dir, int runs, bool with_diagnosis) {
  const fs::path target = dir / "target";
  const fs::path log_path = dir / "backup.log";
  std::printf("\n=== %s: %zu files, %.2f GiB (load average %s) ===\n", set.name.c_str(),
              set.all_files().size(), set.bytes() / double(1 << 30), load_average().c_str());
  std::fflush(stdout);
  if (runs > 0) print_figures(set, timed_runs(set, target, log_path, runs));
  if (with_diagnosis) diagnose(set, target, log_path);
}

// ---- Command line ----

struct Options {
  fs::path dir = "/var/tmp";
  int runs = 3;
  std::set<int> sets{1, 2};
  int64_t mib = 2304;
  int files = 10000;
  bool diagnose = false;
  bool card_speed = false;
  std::vector<int> speeds{100, 300};
  std::set<std::string> cases{"one", "two", "busy"};
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--dir" && has_value) {
      o.dir = argv[++i];
    } else if (arg == "--runs" && has_value) {
      o.runs = std::max(0, std::stoi(argv[++i]));
    } else if (arg == "--mib" && has_value) {
      o.mib = std::stoll(argv[++i]);
    } else if (arg == "--files" && has_value) {
      o.files = std::max(1, std::stoi(argv[++i]));
    } else if (arg == "--sets" && has_value) {
      o.sets.clear();
      for (char c : std::string(argv[++i])) {
        if (c == '1' || c == '2') o.sets.insert(c - '0');
      }
    } else if (arg == "--diagnose") {
      o.diagnose = true;
    } else if (arg == "--card-speed") {
      o.card_speed = true;
    } else if (arg == "--speeds" && has_value) {
      o.speeds.clear();
      std::istringstream list(argv[++i]);
      for (std::string speed; std::getline(list, speed, ',');) o.speeds.push_back(std::stoi(speed));
    } else if (arg == "--cases" && has_value) {
      o.cases.clear();
      std::istringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');) {
        if (name != "one" && name != "two" && name != "busy") throw std::invalid_argument("unknown case " + name);
        o.cases.insert(name);
      }
    } else {
      throw std::invalid_argument(
          "usage: backup_bench [--dir FOLDER] [--runs N] [--sets 1,2] [--mib N] [--files N] [--diagnose]\n"
          "       backup_bench --card-speed [--speeds 100,300] [--cases one,two,busy] [--dir FOLDER] [--runs N]");
    }
  }
  return o;
}

// The images and the copies need a real disk with room for them.
void check_folder(const fs::path& dir, int64_t needed_bytes) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) throw std::runtime_error("cannot use " + dir.string());
  constexpr long kTmpfsMagic = 0x01021994;
  if (st.f_type == kTmpfsMagic)
    throw std::runtime_error(dir.string() + " is a tmpfs: give a folder on a disk (--dir)");
  const int64_t free_bytes = static_cast<int64_t>(st.f_bavail) * st.f_bsize;
  if (free_bytes < needed_bytes) {
    throw std::runtime_error(dir.string() + " has " + std::to_string(free_bytes >> 20) + " MiB free, " +
                             std::to_string(needed_bytes >> 20) + " MiB needed");
  }
}

// A folder of our own below --dir, removed at the end whatever happens.
class WorkFolder {
 public:
  explicit WorkFolder(const fs::path& parent) {
    std::string pattern = (parent / "backup-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder in " + parent.string());
    path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void on_signal(int) { interrupted = true; }

int run_card_speed_mode(const Options& o) {
  check_folder(o.dir, int64_t(6) << 30);
  WorkFolder dir(o.dir);
  CardSpeedOptions options;
  options.dir = dir.path();
  options.speeds_mb = o.speeds;
  options.one_card = o.cases.count("one") > 0;
  options.two_cards = o.cases.count("two") > 0;
  options.busy_loops = o.cases.count("busy") > 0;
  options.runs = std::max(1, o.runs);
  const fs::path log_path = dir.path() / "backup.log";
  run_card_speed(
      options,
      [&](const std::vector<fs::path>& cards, const fs::path& target) {
        const auto start = Clock::now();
        return finish_backup_child(start_backup_child(target, cards, log_path), start, log_path).seconds;
      },
      check_interrupted);
  return 0;
}

int run_benchmark(const Options& o) {
  if (o.card_speed) return run_card_speed_mode(o);
  check_folder(o.dir, (o.mib * 5 / 2 + 1024) << 20);
  WorkFolder dir(o.dir);
  std::printf("backup_bench: %d run(s) per figure, working in %s\n", o.runs, dir.path().c_str());
  if (o.sets.count(1)) {
    DataSet set = make_large_files(dir.path(), o.mib);
    check_interrupted();
    run({"sync"});  // the image's own writeback must not fall into the first timing
    measure(set, dir.path(), o.runs, o.diagnose);
  }
  if (o.sets.count(2)) {
    DataSet set = make_small_files(dir.path(), o.files, interrupted);
    check_interrupted();
    run({"sync"});
    measure(set, dir.path(), o.runs, o.diagnose);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--backup-child") == 0) {
    std::set<std::string> cards(argv + 3, argv + argc);
    return backup_child(argv[2], cards);
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "backup_bench needs root (card images, dropping caches)\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
  try {
    return run_benchmark(parse_options(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "backup_bench: %s\n", e.what());
    return 1;
  }
}
