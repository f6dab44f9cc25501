// One card's transfer with verification against plain rsync, on the same data
// in one run:
//   copier_bench [data_mib] [runs]   (default 1200 and 3; needs root)
// A mixed set (RAW-sized 25-45 MB, JPEG-sized 6-12 MB, video-sized 150-300 MB
// files) is written to an exFAT card image mounted through scripts/card-image
// and copied into a folder on the disk, four ways:
//   rsync -a                     the bare copy
//   rsync -a + md5sum            then md5sum of both sides (the usual manual check)
//   copier, one after the other  the photos' transfer, then the videos' (ENABLE_CHECKSUM on)
//   copier, overlapped           the videos' rsync starts when the photos' rsync has
//                                ended, while the last photos are still verified
//                                (Copier::start_copy)
// warm: the card's files are read once before each run (the verification
// still reads the media, as it must); cold: caches dropped before each run.
// Median, smallest and largest of the runs, each way in turn in every round,
// with the CPU seconds of this process and of every process it ran.

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/config.h"
#include "run_records.h"
#include "core/copier.h"
#include "utils/logger.h"

using namespace quorvel;
using namespace quorvel::bench;
namespace fs = std::filesystem;

namespace {

const char* kLabel = "QVBENCH";

// CPU seconds of this process and its reaped children so far.
double cpu_seconds() {
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return total;
}

struct Lists {
  std::vector<std::string> photos, videos;
  int64_t bytes = 0;
};

Lists split(const CardData& data) {
  Lists lists;
  for (const std::string& file : data.files) {
    (fs::path(file).extension() == ".MP4" ? lists.videos : lists.photos).push_back(file);
  }
  lists.bytes = data.bytes;
  return lists;
}

void rsync_all(const fs::path& card, const fs::path& target) {
  run({"rsync", "-a", card.string() + "/", target.string() + "/"});
}

void rsync_md5(const fs::path& card, const fs::path& target, const Lists& lists) {
  rsync_all(card, target);
  std::vector<std::string> source_sum{"md5sum", "--"}, target_sum{"md5sum", "--"};
  for (const auto* list : {&lists.photos, &lists.videos}) {
    for (const auto& f : *list) {
      source_sum.push_back(f);
      target_sum.push_back((target / fs::path(f).lexically_relative(card)).string());
    }
  }
  if (run(source_sum).substr(0, 32) != run(target_sum).substr(0, 32))
    throw std::runtime_error("md5sum differs");
}

void check(const CopyResult& result, const std::string& what) {
  if (!result.ok()) {
    throw std::runtime_error(what + " failed: status " + std::to_string(static_cast<int>(result.status)) +
                             ", error " + result.error);
  }
}

void copier_in_turn(const fs::path& card, const fs::path& target, const Lists& lists) {
  Copier copier("Bench", testing::settings_now(), testing::recorded_events());
  check(copier.copy_files_from_list(card.string(), (target / "raw").string(), lists.photos, "BENCH", "photo"),
        "photos");
  check(
      copier.copy_files_from_list(card.string(), (target / "video").string(), lists.videos, "BENCH", "video"),
      "videos");
}

void copier_overlapped(const fs::path& card, const fs::path& target, const Lists& lists) {
  Copier copier("Bench", testing::settings_now(), testing::recorded_events());
  PendingCopy photos =
      copier.start_copy(card.string(), (target / "raw").string(), lists.photos, "BENCH", "photo");
  PendingCopy videos =
      copier.start_copy(card.string(), (target / "video").string(), lists.videos, "BENCH", "video");
  check(photos.finish(), "photos");
  check(videos.finish(), "videos");
}

// A temporary folder on the disk, removed at the end, also after a failure.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char dir_template[] = "/var/tmp/copier-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) throw std::runtime_error("cannot create a folder in /var/tmp");
    path = dir_template;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void run_bench(int64_t data_mib, int runs) {
  config.ENABLE_CHECKSUM.set(true);
  // Keep the console quiet: a line per verified file would be timed too.
  config.DEBUG_SETTINGS.set({{"CORE", false}});

  TempFolder temp;
  const fs::path target = temp.path / "target";
  BenchCard bench_card(temp.path / "card.img", data_mib + data_mib / 8 + 64, kLabel, true);
  const fs::path card = bench_card.mount_point();
  const CardData data = write_mixed_data(card, data_mib << 20, 7);
  const Lists lists = split(data);
  run({"sync"});  // the image's own writeback must not fall into the first timing
  std::printf("data: %zu photos, %zu videos, %.2f GiB; %d run(s) per figure\n", lists.photos.size(),
              lists.videos.size(), double(data.bytes) / (1 << 30), runs);

  const struct {
    const char* name;
    std::function<void()> run;
  } ways[] = {
      {"rsync -a", [&] { rsync_all(card, target); }},
      {"rsync -a + md5sum", [&] { rsync_md5(card, target, lists); }},
      {"copier, one after the other", [&] { copier_in_turn(card, target, lists); }},
      {"copier, overlapped", [&] { copier_overlapped(card, target, lists); }},
  };
  constexpr size_t kWays = std::size(ways);
  std::array<std::array<std::vector<double>, kWays>, 2> seconds, cpu;
  for (int cold = 0; cold < 2; ++cold) {
    for (int round = 0; round < runs; ++round) {
      for (size_t way = 0; way < kWays; ++way) {
        fs::remove_all(target);
        run({"sync"});
        if (cold) {
          drop_caches();
        } else {
          read_files(data.files);
        }
        const double cpu_before = cpu_seconds();
        const auto start = Clock::now();
        ways[way].run();
        seconds[cold][way].push_back(seconds_since(start));
        cpu[cold][way].push_back(cpu_seconds() - cpu_before);
        drain_bus();
      }
    }
  }
  fs::remove_all(target);
  for (int cold = 0; cold < 2; ++cold) {
    for (size_t way = 0; way < kWays; ++way) {
      const Spread s = spread_of(seconds[cold][way]);
      std::printf("%-28s %s  median %7.2f s (%4.0f MB/s)  min %7.2f  max %7.2f   CPU %6.1f s\n",
                  ways[way].name, cold ? "cold" : "warm", s.median, lists.bytes / 1e6 / s.median, s.min,
                  s.max, spread_of(cpu[cold][way]).median);
    }
  }
  auto median = [&](int cold, size_t way) { return spread_of(seconds[cold][way]).median; };
  std::printf("warm: copier overlapped / (rsync -a + md5sum) = %.2f  (one after the other: %.2f)\n",
              median(0, 3) / median(0, 1), median(0, 2) / median(0, 1));
  std::printf("cold: copier overlapped / rsync -a            = %.2f  (one after the other: %.2f)\n",
              median(1, 3) / median(1, 0), median(1, 2) / median(1, 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "copier_bench needs root (card image, dropping caches)\n");
    return 2;
  }
  try {
    run_bench(argc > 1 ? std::stoll(argv[1]) : 1200, argc > 2 ? std::max(1, std::stoi(argv[2])) : 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copier_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
