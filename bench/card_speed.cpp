/*
 * Times a backup against plain rsync on card images whose device reads are throttled, and prints a
 * Markdown table of the medians. The entry point at the end finds the I/O controller, builds the
 * cases and the cards, then measures case by case. Each case throttles the FUSE drivers of its
 * cards, alternates the two ways of copying from cold caches, and checks every copy before its
 * figures count. Limits and busy loops last for one case, while the cards are shared by all cases
 * and must outlive the limits set on their drivers.
 */
#include "card_speed.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "bench_support.h"

namespace quorvel::bench {

namespace fs = std::filesystem;

namespace {

// The card of the goals: 30 RAW files of 30 MiB and one video of 300 MiB.
constexpr int kRawFiles = 30;
constexpr int64_t kRawBytes = int64_t(30) << 20;
constexpr int64_t kVideoBytes = int64_t(300) << 20;
// The data takes 30 * 30 + 300 = 1200 MiB, which leaves 300 MiB for the file system's own
// structures.
constexpr int64_t kCardMib = 1500;

// The time goals bound the backup's median over rsync's; the read goal bounds bytes read from the
// device over bytes of data, so 1.02 leaves 24 MiB on 1200 MiB of data.
constexpr double kTimeGoal = 1.15;
constexpr double kBusyTimeGoal = 1.3;
constexpr double kReadGoal = 1.02;

// Trailing newlines and spaces go because callers build control lines from the text. A file that
// cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  // The flush makes the kernel see the write here: a control file refuses a bad value at the write
  // itself, which the stream would otherwise put off until its destructor, where the error is
  // lost.
  if (!(out << text << "\n") || !out.flush()) throw std::runtime_error("cannot write '" + text + "' to " + path.string());
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The FUSE driver serving a mount point (its command line names it).
pid_t fuse_driver_of(const fs::path& mount_point) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments in cmdline each end with a NUL, so including it keeps /media/X from matching
    // /media/XY. A process that has ended meanwhile reads as empty and does not match.
    if (cmdline.find("exfat") != std::string::npos && cmdline.find(mount_point.string() + '\0') != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  throw std::runtime_error("no FUSE driver found for " + mount_point.string());
}

// CPU seconds of the processes this program has waited for so far: the
// backup child, the bare rsyncs and what each of them waited for (the
// backup's rsyncs).
double reaped_cpu_seconds() {
  // Children that are still running are not included, so the total grows only once a child has
  // been waited for.
  rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a running process has used (utime and stime of its stat).
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or parentheses, so only the
  // last one marks its end. Skipping two characters lands on field 3, the state, which is why the
  // loop below counts from 3.
  const size_t end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Both fields count clock ticks: at 100 ticks a second, 250 + 50 ticks are 3 seconds.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string device_name(const std::string& loop_device) { return fs::path(loop_device).filename().string(); }

// Sectors read from a device so far (its stat file's third field).
double sectors_read(const std::string& loop_device) {
  std::ifstream in("/sys/block/" + device_name(loop_device) + "/stat");
  double reads = 0, merged = 0, sectors = 0;
  in >> reads >> merged >> sectors;
  return sectors;
}

// Where the block I/O controller is: cgroup v1's blkio hierarchy, else the
// unified (v2) hierarchy with its io controller.
struct IoController {
  fs::path root;
  bool v1 = true;
};

IoController find_io_controller() {
  // The v1 file is tried first because a controller attached to a v1 hierarchy is not offered by
  // the unified one on the same system.
  if (fs::exists("/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device")) return {"/sys/fs/cgroup/blkio", true};
  for (const fs::path root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
    if (fs::exists(root / "cgroup.controllers") && read_text(root / "cgroup.controllers").find("io") != std::string::npos)
      return {root, false};
  }
  throw std::runtime_error("no block I/O controller (cgroup v1 blkio or v2 io) is mounted");
}

// The card driver's reads of its device held to a reader's speed, for as
// long as the object lives.
class ReadLimit {
 public:
  // The driver is throttled, not the copying program, because the driver is the process that reads
  // the loop device. The limit is written before the driver joins the group, so it never runs
  // there unlimited.
  ReadLimit(const IoController& io, const std::string& name, const std::string& loop_device, pid_t driver,
            int64_t bytes_per_second)
      : io_(io), group_(io.root / ("quorvel_bench_" + name)), driver_(driver) {
    // The dev file holds major:minor. With 7:3 and 100 MB/s the v1 line is "7:3 100000000" and the
    // v2 line "7:3 rbps=100000000".
    const std::string dev = read_text("/sys/block/" + device_name(loop_device) + "/dev");
    fs::create_directories(group_);
    if (io.v1) {
      write_text(group_ / "blkio.throttle.read_bps_device", dev + " " + std::to_string(bytes_per_second));
    } else {
      // A child group gets its io.max file only once the parent passes the io controller down.
      write_text(io.root / "cgroup.subtree_control", "+io");
      write_text(group_ / "io.max", dev + " rbps=" + std::to_string(bytes_per_second));
    }
    write_text(group_ / "cgroup.procs", std::to_string(driver_));
  }
  // A group that still holds a process cannot be removed, so the driver goes back to the root
  // group first.
  ~ReadLimit() {
    try {
      write_text(io_.root / "cgroup.procs", std::to_string(driver_));
    } catch (const std::exception&) {
      // The driver has ended with its card.
    }
    std::error_code ignored;
    // A plain remove is right here: the control files inside cannot be deleted one by one, but
    // they vanish with the group's folder.
    fs::remove(group_, ignored);
  }
  ReadLimit(const ReadLimit&) = delete;
  ReadLimit& operator=(const ReadLimit&) = delete;

 private:
  IoController io_;
  fs::path group_;
  pid_t driver_;
};

// Processes that spin at normal priority, for as long as the object lives.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      // The child never leaves this branch, so it runs none of the parent's code or destructors.
      // The death signal ends it if the parent dies before it can kill it.
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The empty asm statement counts as a side effect, so the compiler has to keep the endless
        // loop.
        for (;;) asm volatile("" ::: "memory");
      }
      if (pid < 0) throw std::runtime_error("cannot fork a busy loop");
      pids_.push_back(pid);
    }
  }
  // Waiting adds the loops' CPU time to the reaped total, which is harmless because this happens
  // after the last CPU reading of the case.
  ~BusyLoops() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// bytes and files count only the photos and the video, the same set that check_copies looks for;
// SN.txt is left out.
struct SpeedCard {
  std::unique_ptr<BenchCard> card;
  int64_t bytes = 0;
  size_t files = 0;
};

SpeedCard make_card(const fs::path& dir, const std::string& label, int index) {
  SpeedCard made;
  made.card = std::make_unique<BenchCard>(dir / (label + ".img"), kCardMib, label, true);
  const fs::path root = made.card->mount_point();
  {
    std::ofstream serial(root / "SN.txt");
    serial << "20260212_093000_EOS-R5_" << index;
  }
  // Seeding by index gives two cards different contents, yet the same contents on every run.
  std::mt19937_64 rng(100 + index);
  fs::create_directories(root / "DCIM/100CANON");
  fs::create_directories(root / "PRIVATE/M4ROOT/CLIP");
  for (int i = 1; i <= kRawFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.CR3", i);
    write_random_file(root / "DCIM/100CANON" / name, kRawBytes, rng);
  }
  write_random_file(root / "PRIVATE/M4ROOT/CLIP/C0001.MP4", kVideoBytes, rng);
  made.bytes = kRawFiles * kRawBytes + kVideoBytes;
  made.files = kRawFiles + 1;
  return made;
}

// Every card file arrived whole (the backup leaves its manifests beside them).
void check_copies(const std::vector<const SpeedCard*>& cards, const fs::path& target) {
  int64_t bytes = 0, want_bytes = 0;
  size_t files = 0, want_files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    const std::string ext = entry.path().extension().string();
    // Going by extension leaves out SN.txt and the manifests, and the recursive walk lets each way
    // lay out its folders as it likes.
    if (!entry.is_regular_file() || (ext != ".CR3" && ext != ".MP4")) continue;
    ++files;
    bytes += static_cast<int64_t>(entry.file_size());
  }
  for (const SpeedCard* card : cards) {
    want_bytes += card->bytes;
    want_files += card->files;
  }
  if (files != want_files || bytes != want_bytes)
    throw std::runtime_error("the copy left " + std::to_string(files) + " files, " + std::to_string(bytes) +
                             " bytes; the cards hold " + std::to_string(want_files) + " files");
}

// One rsync per card runs in its own thread, so the time is that of the slowest lane.
double time_bare_rsync(const std::vector<const SpeedCard*>& cards, const fs::path& target) {
  const auto start = Clock::now();
  std::vector<std::thread> lanes;
  std::vector<std::exception_ptr> errors(cards.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    lanes.emplace_back([&, i] {
      try {
        const fs::path lane = target / cards[i]->card->label();
        fs::create_directories(lane);
        run({"rsync", "-a", cards[i]->card->mount_point().string() + "/", lane.string() + "/"});
      } catch (...) {
        // An exception leaving a thread would end the program, so each lane stores its own in a
        // separate slot, which needs no lock. It is rethrown only after all the lanes are joined.
        errors[i] = std::current_exception();
      }
    });
  }
  for (auto& lane : lanes) lane.join();
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return seconds_since(start);
}

struct Case {
  std::string name;
  size_t cards = 1;
  int speed_mb = 100;
  bool busy = false;
  double goal = kTimeGoal;
};

struct Figures {
  std::vector<double> backup_s, rsync_s, backup_read, rsync_read, backup_cpu, rsync_cpu;
};

std::string measure_case(const Case& c, const std::vector<SpeedCard>& all, const IoController& io,
                  const fs::path& target, int runs, const BackupTimer& backup,
                  const std::function<void()>& check_interrupted) {
  std::vector<const SpeedCard*> cards;
  std::vector<std::unique_ptr<ReadLimit>> limits;
  std::vector<pid_t> drivers;
  int64_t data = 0;
  // Cards are taken from the front of the list, so it must hold at least c.cards of them.
  for (size_t i = 0; i < c.cards; ++i) {
    const SpeedCard& card = all[i];
    cards.push_back(&card);
    data += card.bytes;
    drivers.push_back(fuse_driver_of(card.card->mount_point()));
    // Speeds are decimal megabytes: at 100 MB/s the 1,258,291,200 bytes of one card need at least
    // about 12.6 s.
    limits.push_back(std::make_unique<ReadLimit>(io, card.card->label(), card.card->loop_device(), drivers.back(),
                                                 int64_t(c.speed_mb) * 1000 * 1000));
  }
  std::optional<BusyLoops> busy;
  if (c.busy) busy.emplace(2);
  auto card_sectors = [&] {
    double total = 0;
    for (const SpeedCard* card : cards) total += sectors_read(card->card->loop_device());
    return total;
  };
  // The CPU a run costs: its processes, and the cards' drivers serving it.
  auto cpu_seconds = [&] {
    // The drivers keep running while their cards are mounted, so the reaped total lacks them and
    // nothing is counted twice.
    double total = reaped_cpu_seconds();
    for (pid_t driver : drivers) total += process_cpu_seconds(driver);
    return total;
  };
  Figures f;
  for (int round = 0; round < runs; ++round) {
    // Way 0 is rsync and way 1 the backup; taking turns spreads any drift in the machine's load
    // over both.
    for (int way = 0; way < 2; ++way) {
      check_interrupted();
      fs::remove_all(target);
      fs::create_directories(target);
      // Dropping caches comes after the old copy is deleted, so that the deletion is written out
      // before the clock starts, and the counters are read only after that.
      drop_caches();
      const double before = card_sectors();
      const double cpu_before = cpu_seconds();
      std::vector<fs::path> mounts;
      for (const SpeedCard* card : cards) mounts.push_back(card->card->mount_point());
      const double seconds = way == 0 ? time_bare_rsync(cards, target) : backup(mounts, target);
      // The stat file counts units of 512 bytes whatever the device's block size. 2,457,600
      // sectors over one card's data give 1.0; reading everything twice would give about 2.
      const double read = (card_sectors() - before) * 512 / double(data);
      const double cpu = cpu_seconds() - cpu_before;
      // This walk comes after both counters are read, so it costs neither way anything, and an
      // incomplete copy throws before its figures are stored.
      check_copies(cards, target);
      (way == 0 ? f.rsync_s : f.backup_s).push_back(seconds);
      (way == 0 ? f.rsync_read : f.backup_read).push_back(read);
      (way == 0 ? f.rsync_cpu : f.backup_cpu).push_back(cpu);
      std::printf("    %-40s run %d %-9s %6.2f s  card read %.3f x data  CPU %5.2f s  (load %s)\n", c.name.c_str(),
                  round + 1, way == 0 ? "rsync -a" : "backup", seconds, read, cpu, load_average().c_str());
      std::fflush(stdout);
    }
  }
  fs::remove_all(target);
  const double b = spread_of(f.backup_s).median, r = spread_of(f.rsync_s).median;
  const double read = spread_of(f.backup_read).median;
  char row[500];
  // The verdicts use unrounded ratios: 1.154 prints as 1.15x and still misses a goal of 1.15.
  std::snprintf(row, sizeof row,
                "| %s | %.1f s | %.1f s | %.2fx (goal <= %.2f: %s) | %.2fx (rsync -a %.2fx; goal <= %.2f: %s) "
                "| %.1f s / %.1f s |\n",
                c.name.c_str(), b, r, b / r, c.goal, b / r <= c.goal ? "met" : "NOT met", read,
                spread_of(f.rsync_read).median, kReadGoal, read <= kReadGoal ? "met" : "NOT met",
                spread_of(f.backup_cpu).median, spread_of(f.rsync_cpu).median);
  return row;
}

}  // namespace

void run_card_speed(const CardSpeedOptions& options, const BackupTimer& backup,
                    const std::function<void()>& check_interrupted) {
  // Looking for the controller first makes an unsuitable system fail before any image is written.
  const IoController io = find_io_controller();
  std::printf("card-speed mode: %d run(s) per figure, reads limited with %s (%s), load average %s\n", options.runs,
              io.v1 ? "cgroup v1 blkio.throttle.read_bps_device" : "cgroup v2 io.max", io.root.c_str(),
              load_average().c_str());
  std::vector<Case> cases;
  for (int speed : options.one_card ? options.speeds_mb : std::vector<int>{})
    cases.push_back({"1 card at " + std::to_string(speed) + " MB/s", 1, speed, false, kTimeGoal});
  // The two-card and busy-loop cases use the first speed, or 100 MB/s when the list is empty.
  const int first = options.speeds_mb.empty() ? 100 : options.speeds_mb.front();
  if (options.two_cards)
    cases.push_back({"2 cards at once, " + std::to_string(first) + " MB/s each", 2, first, false, kTimeGoal});
  if (options.busy_loops)
    cases.push_back({"1 card at " + std::to_string(first) + " MB/s, two busy loops", 1, first, true, kBusyTimeGoal});
  std::vector<SpeedCard> cards;
  cards.push_back(make_card(options.dir, "QVSPEED_A", 1));
  // The second card depends on the same option as the two-card case, which keeps the list long
  // enough for measure_case.
  if (options.two_cards) cards.push_back(make_card(options.dir, "QVSPEED_B", 2));
  // Writes out what filling the cards left dirty, so that it does not fall into the first timing.
  run({"sync"});
  const fs::path target = options.dir / "speed-target";
  std::string table;
  for (const Case& c : cases) table += measure_case(c, cards, io, target, options.runs, backup, check_interrupted);
  std::printf("\nmedians of %d, load average at the end %s\n"
              "| case | backup | bare rsync -a | backup / rsync -a | card bytes read / data (backup) | CPU backup / rsync -a |\n"
              "|---|---|---|---|---|---|\n%s",
              options.runs, load_average().c_str(), table.c_str());
  std::fflush(stdout);
}

}  // namespace quorvel::bench
