// What the NAS stage adds to a whole backup, on the same cards:
//
//   nas_bench [--dir FOLDER] [--runs N] [--mib N]
//
// Needs root (card images, a loop-mounted NAS, dropping caches). FOLDER
// (default /var/tmp) must be on a disk: it holds the card images, the
// working folder and the NAS image. Two exFAT cards hold together --mib MiB
// (default 1024) of RAW-, JPEG- and video-sized files; their loop devices use
// direct I/O, so a card read whose blocks are not cached comes from the disk.
// The NAS is an ext4 image of its own, loop-mounted.
//
// Each round (--runs, default 3) runs BackupController with checksums on,
// cold (sync and dropped caches, the working folder and the NAS emptied),
// once without and once with the NAS folder. Printed: the medians of the
// whole run, of the NAS stage alone (from its first start line to the end of
// its last row), and the bytes read from the cards' own devices as a
// multiple of the data: a verified run reads each card file twice (copy and
// verification); the NAS stage must add nothing to that.

#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "bench_support.h"
#include "run_records.h"
#include "config/config.h"
#include "core/backup_controller.h"
#include "only_these_cards.h"
#include "platform/disk_source.h"
#include "utils/logger.h"

using namespace quorvel;
using namespace quorvel::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFinished = "備份完成";

// An ext4 image loop-mounted on a folder, for as long as the object lives.
class NasVolume {
 public:
  NasVolume(const fs::path& image, int64_t size_mib) : image_(image), folder_(image.string() + ".mnt") {
    fs::create_directories(folder_);
    { std::ofstream(image_.string()).flush(); }
    fs::resize_file(image_, static_cast<uintmax_t>(size_mib) << 20);
    run({"mkfs.ext4", "-q", "-F", "-m", "0", image_.string()});
    run({"mount", "-o", "loop", image_.string(), folder_.string()});
  }
  ~NasVolume() {
    try {
      run({"umount", folder_.string()}, std::chrono::minutes(5));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cleanup of %s failed: %s\n", folder_.c_str(), e.what());
    }
    std::error_code ignored;
    fs::remove(folder_, ignored);
    fs::remove(image_, ignored);
  }
  NasVolume(const NasVolume&) = delete;
  NasVolume& operator=(const NasVolume&) = delete;
  const fs::path& folder() const { return folder_; }
  // Everything but ext4's own lost+found.
  void empty() const {
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.path().filename() != "lost+found") fs::remove_all(e.path());
    }
  }

 private:
  fs::path image_;
  fs::path folder_;
};

// Bytes read from a block device since it appeared (/sys/block/X/stat).
int64_t device_bytes_read(const std::string& device) {
  std::ifstream in("/sys/block/" + fs::path(device).filename().string() + "/stat");
  int64_t ios = 0, merges = 0, sectors = 0;
  if (!(in >> ios >> merges >> sectors)) throw std::runtime_error("cannot read the stat of " + device);
  return sectors * 512;
}

struct Cards {
  std::vector<std::unique_ptr<BenchCard>> cards;
  int64_t bytes = 0;

  std::set<std::string> mount_points() const {
    std::set<std::string> out;
    for (const auto& c : cards) out.insert(c->mount_point().string());
    return out;
  }
  int64_t bytes_read() const {
    int64_t total = 0;
    for (const auto& c : cards) total += device_bytes_read(c->loop_device());
    return total;
  }
};

Cards make_cards(const fs::path& dir, int64_t mib) {
  Cards set;
  const char* labels[] = {"QVNASB_A", "QVNASB_B"};
  for (int i = 0; i < 2; ++i) {
    const int64_t share = mib / 2;
    set.cards.push_back(std::make_unique<BenchCard>(dir / (std::string(labels[i]) + ".img"),
                                                    share + share / 8 + 64, labels[i], true));
    const fs::path card = set.cards.back()->mount_point();
    std::ofstream(card / "SN.txt") << "20260212_093000_EOS-R5_" << (i + 1);
    set.bytes += write_mixed_data(card, share << 20, 21 + i, i == 0 ? "A" : "B").bytes;
  }
  return set;
}

struct Timing {
  double run_seconds = 0;
  double nas_seconds = 0;  // 0 without a NAS
  int64_t card_bytes_read = 0;
  int64_t card_bytes_read_by_nas = 0;  // from the NAS stage's first line to the end of its last row
};

// One backup in this process, the bus drained every 20 ms as a window would
// (more often, to time the NAS stage's lines closely).
Timing time_backup(const Cards& cards, const fs::path& work, const std::optional<fs::path>& nas) {
  testing::OnlyTheseCards narrowed(&default_disk_source(), cards.mount_points());
  ScopedDiskSource scoped(&narrowed);
  const int64_t read_before = cards.bytes_read();
  const auto start = Clock::now();
  std::optional<Clock::time_point> nas_start, nas_end;
  int64_t read_at_nas_start = 0, read_at_nas_end = 0;
  std::string status;
  auto drain = [&] {
    while (auto log = logger.log_queue.get_nowait()) {
      if (!nas_start && log->message.find("開始 NAS 備份") != std::string::npos) {
        nas_start = Clock::now();
        read_at_nas_start = cards.bytes_read();
      }
    }
    for (const auto& line : testing::recorded_events().take_lines()) {
      if (line.status) status = *line.status;
      if (!line.task) continue;
      const auto& task = *line.task;
      if (task.task_id.rfind("NAS ", 0) == 0 && (task.action == "finish" || task.action == "cancel")) {
        nas_end = Clock::now();
        read_at_nas_end = cards.bytes_read();
      }
    }
  };
  {
    BackupController controller;
    testing::start_run(controller, work, nas ? std::optional<std::string>(nas->string()) : std::nullopt);
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      controller.wait_for_run();
      ended = true;
    });
    while (!ended) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiter.join();
    drain();
  }
  Timing t;
  t.run_seconds = seconds_since(start);
  t.card_bytes_read = cards.bytes_read() - read_before;
  if (nas_start && nas_end) {
    t.nas_seconds = std::chrono::duration<double>(*nas_end - *nas_start).count();
    t.card_bytes_read_by_nas = read_at_nas_end - read_at_nas_start;
  }
  if (status != kFinished) throw std::runtime_error("the backup ended with \"" + status + "\"");
  return t;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Options {
  fs::path dir = "/var/tmp";
  int runs = 3;
  int64_t mib = 1024;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--dir" && has_value)
      o.dir = argv[++i];
    else if (arg == "--runs" && has_value)
      o.runs = std::max(1, std::stoi(argv[++i]));
    else if (arg == "--mib" && has_value)
      o.mib = std::max<int64_t>(64, std::stoll(argv[++i]));
    else
      throw std::invalid_argument("usage: nas_bench [--dir FOLDER] [--runs N] [--mib N]");
  }
  return o;
}

void check_folder(const fs::path& dir, int64_t needed_bytes) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) throw std::runtime_error("cannot use " + dir.string());
  constexpr long kTmpfsMagic = 0x01021994;
  if (st.f_type == kTmpfsMagic)
    throw std::runtime_error(dir.string() + " is a tmpfs: give a folder on a disk");
  if (static_cast<int64_t>(st.f_bavail) * st.f_bsize < needed_bytes) {
    throw std::runtime_error(dir.string() + " has too little room: " + std::to_string(needed_bytes >> 20) +
                             " MiB needed");
  }
}

std::atomic<bool> interrupted{false};
void on_signal(int) { interrupted = true; }

int run_benchmark(const Options& o) {
  // Cards, working copy, NAS image: about four times the data.
  check_folder(o.dir, (o.mib * 4 + 1024) << 20);
  std::string pattern = (o.dir / "nas-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder in " + o.dir.string());
  const fs::path dir = pattern;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};

  Cards cards = make_cards(dir, o.mib);
  NasVolume nas(dir / "nas.img", o.mib + o.mib / 4 + 256);
  const fs::path work = dir / "work";
  config.reset_to_defaults(true);  // a packaged build's settings: no debug lines
  config.ENABLE_CHECKSUM.set(true);
  std::printf("nas_bench: %d round(s), 2 cards, %.2f GiB, working in %s (load average %s)\n", o.runs,
              cards.bytes / double(1 << 30), dir.c_str(), load_average().c_str());
  std::fflush(stdout);

  std::vector<double> plain_s, nas_s, stage_s, plain_reads, nas_reads, stage_reads;
  for (int round = 0; round < o.runs; ++round) {
    for (const bool with_nas : {false, true}) {
      if (interrupted) throw std::runtime_error("interrupted");
      fs::remove_all(work);
      fs::create_directories(work);
      nas.empty();
      drop_caches();
      const Timing t =
          time_backup(cards, work, with_nas ? std::optional<fs::path>(nas.folder()) : std::nullopt);
      const double reads = double(t.card_bytes_read) / double(cards.bytes);
      (with_nas ? nas_s : plain_s).push_back(t.run_seconds);
      (with_nas ? nas_reads : plain_reads).push_back(reads);
      if (with_nas) {
        stage_s.push_back(t.nas_seconds);
        stage_reads.push_back(double(t.card_bytes_read_by_nas));
      }
      std::printf(
          "  round %d %-10s %7.2f s  NAS stage %6.2f s  cards read %.2fx, %lld bytes during the NAS stage"
          "  (load %s)\n",
          round + 1, with_nas ? "with NAS" : "no NAS", t.run_seconds, t.nas_seconds, reads,
          static_cast<long long>(t.card_bytes_read_by_nas), load_average().c_str());
      std::fflush(stdout);
    }
  }
  const Spread plain = spread_of(plain_s), with = spread_of(nas_s), stage = spread_of(stage_s);
  const Spread plain_r = spread_of(plain_reads), nas_r = spread_of(nas_reads);
  const double mb = cards.bytes / 1e6;
  std::printf("  --- medians of %d (load average %s) ---\n", o.runs, load_average().c_str());
  std::printf("  backup without NAS  %7.2f s (%4.0f MB/s)  min %.2f  max %.2f\n", plain.median,
              mb / plain.median, plain.min, plain.max);
  std::printf("  backup with NAS     %7.2f s (%4.0f MB/s)  min %.2f  max %.2f\n", with.median,
              mb / with.median, with.min, with.max);
  std::printf("  NAS stage alone     %7.2f s (%4.0f MB/s)  min %.2f  max %.2f\n", stage.median,
              mb / stage.median, stage.min, stage.max);
  std::printf("  the NAS adds        %7.2f s (%+.0f%%)\n", with.median - plain.median,
              100.0 * (with.median - plain.median) / plain.median);
  // The cards are read while they are copied and verified, never by the
  // NAS stage: what they give during it is metadata at most.
  const double stage_read_max = spread_of(stage_reads).max;
  std::printf("  cards read          %.2fx the data without NAS, %.2fx with NAS\n", plain_r.median,
              nas_r.median);
  std::printf("  cards read during the NAS stage: at most %.1f MB (%.2f%% of the data; goal: none: %s)\n",
              stage_read_max / 1e6, 100.0 * stage_read_max / double(cards.bytes),
              stage_read_max < 0.001 * double(cards.bytes) ? "met" : "NOT met");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "nas_bench needs root (card images, a loop-mounted NAS, dropping caches)\n");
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
    std::fprintf(stderr, "nas_bench: %s\n", e.what());
    return 1;
  }
}
