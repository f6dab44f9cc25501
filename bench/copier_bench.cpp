// Transfer with verification against plain rsync, on the same data in one run:
//   copier_bench [data_mib]   (default 1200; needs root for the card image)
// A mixed set (RAW-sized 25-45 MB, JPEG-sized 6-12 MB, video-sized 150-300 MB
// files) is written to an exFAT card image mounted through scripts/card-image.
// Four ways are timed into a folder on the disk, then into a tmpfs:
//   rsync -a                      the bare copy (leaves the copy in memory)
//   rsync -a, then sync           the copy written to the target device
//   rsync -a, then md5sum         of both sides (the usual manual check)
//   Copier::copy_files_from_list  with ENABLE_CHECKSUM on
// warm: the card's files are read once before each run, so they come from
//   the page cache (the verification still drops them, as it must);
// cold: caches dropped (sync; /proc/sys/vm/drop_caches) before each run.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/config.h"
#include "core/copier.h"
#include "utils/logger.h"

using namespace quorvel;
using namespace quorvel::bench;
namespace fs = std::filesystem;

namespace {

const char* kLabel = "QVBENCH";

using Data = CardData;

double time_rsync(const fs::path& card, const fs::path& target) {
  fs::remove_all(target);
  auto start = Clock::now();
  run({"rsync", "-a", card.string() + "/", target.string() + "/"});
  return seconds_since(start);
}

double time_rsync_sync(const fs::path& card, const fs::path& target) {
  fs::remove_all(target);
  auto start = Clock::now();
  run({"rsync", "-a", card.string() + "/", target.string() + "/"});
  run({"sync", "-f", target.string()});
  return seconds_since(start);
}

double time_rsync_md5(const fs::path& card, const fs::path& target, const Data& data) {
  fs::remove_all(target);
  auto start = Clock::now();
  run({"rsync", "-a", card.string() + "/", target.string() + "/"});
  std::vector<std::string> source_sum{"md5sum"}, target_sum{"md5sum"};
  for (const auto& f : data.files) {
    source_sum.push_back(f);
    target_sum.push_back((target / fs::path(f).lexically_relative(card)).string());
  }
  std::string a = run(source_sum);
  std::string b = run(target_sum);
  (void)a;
  (void)b;
  return seconds_since(start);
}

double time_copier(const fs::path& card, const fs::path& target, const Data& data) {
  fs::remove_all(target);
  fs::create_directories(target);
  drain_bus();
  Copier copier("Bench");
  auto start = Clock::now();
  CopyResult result =
      copier.copy_files_from_list(card.string(), target.string(), data.files, "BENCH", "video");
  double elapsed = seconds_since(start);
  if (!result.ok() || result.completed_bytes != data.bytes) {
    throw std::runtime_error("copier failed: status " + std::to_string(static_cast<int>(result.status)) +
                             ", " + std::to_string(result.completed_bytes) + " of " +
                             std::to_string(data.bytes) + " bytes, error " + result.error);
  }
  drain_bus();
  return elapsed;
}

// A tmpfs mounted for as long as the object lives.
class RamFolder {
 public:
  RamFolder(const fs::path& path, int64_t size_mib) : path_(path) {
    fs::create_directories(path_);
    run({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(size_mib) + "m", "tmpfs", path_.string()});
  }
  ~RamFolder() {
    try {
      run({"umount", path_.string()});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A temporary folder removed at the end, also after a failure.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char dir_template[] = "/tmp/copier-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) throw std::runtime_error("cannot create a folder in /tmp");
    path = dir_template;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void run_bench(int64_t data_mib) {
  config.ENABLE_CHECKSUM.set(true);
  // Keep the console quiet: a line per verified file would be timed too.
  config.DEBUG_SETTINGS.set({{"CORE", false}});

  TempFolder temp;
  const fs::path dir = temp.path;
  const fs::path target = dir / "target";
  BenchCard bench_card(dir / "card.img", data_mib + data_mib / 8 + 64, kLabel, false);
  const fs::path card = bench_card.mount_point();
  std::printf("card image mounted at %s\n", card.c_str());

  Data data = write_mixed_data(card, data_mib << 20, 7);
  // The image's own writeback must not fall into the first timing.
  run({"sync"});
  std::printf("data: %zu files, %.2f GiB\n", data.files.size(), double(data.bytes) / (1 << 30));

  auto run_table = [&](const fs::path& target, const char* where) {
    std::printf("\n--- target: %s ---\n", where);
    struct Row {
      const char* name;
      double warm = 0, cold = 0;
    } rows[4] = {{"rsync -a"},
                 {"rsync -a + sync"},
                 {"rsync -a + md5sum both sides"},
                 {"copy_files_from_list + verify"}};
    for (int pass = 0; pass < 2; ++pass) {
      const bool cold = pass == 1;
      for (int i = 0; i < 4; ++i) {
        // Best of two: the machine is shared and its disk is virtual.
        double t = 1e9;
        for (int round = 0; round < 2; ++round) {
          if (cold) {
            fs::remove_all(target);
            drop_caches();
          } else {
            read_files(data.files);
          }
          t = std::min(t, i == 0   ? time_rsync(card, target)
                          : i == 1 ? time_rsync_sync(card, target)
                          : i == 2 ? time_rsync_md5(card, target, data)
                                   : time_copier(card, target, data));
        }
        (cold ? rows[i].cold : rows[i].warm) = t;
        std::printf("%-32s %s %7.2f s  (%4.0f MB/s)\n", rows[i].name, cold ? "cold" : "warm", t,
                    double(data.bytes) / 1e6 / t);
        std::fflush(stdout);
      }
    }
    std::printf("warm: copier / (rsync + md5sum both sides) = %.2f  (goal <= 0.6)\n",
                rows[3].warm / rows[2].warm);
    std::printf("warm: copier / (rsync -a + sync)           = %.2f\n", rows[3].warm / rows[1].warm);
    std::printf("cold: copier / rsync -a                    = %.2f  (goal <= 2.4, floor 2.0)\n",
                rows[3].cold / rows[0].cold);
    std::printf("cold: copier / (rsync -a + sync)           = %.2f\n", rows[3].cold / rows[1].cold);
    std::printf("cold: copier / (rsync + md5sum both sides) = %.2f\n", rows[3].cold / rows[2].cold);
    fs::remove_all(target);
  };
  run_table(target, "disk (ext4, the working folder's kind of device)");
  // A RAM target has no device write to wait for: what the pipeline costs
  // besides the target disk's write speed.
  RamFolder ram(dir / "ram", data_mib * 2 + 64);
  run_table(ram.path() / "target", "tmpfs (no device write)");
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "copier_bench needs root (card image, dropping caches)\n");
    return 2;
  }
  try {
    run_bench(argc > 1 ? std::stoll(argv[1]) : 1200);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copier_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
