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

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/copier.h"
#include "utils/child_process.h"
#include "utils/logger.h"

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kLabel = "QVBENCH";

std::string run(const std::vector<std::string>& argv) {
  ProcessResult r = run_process(argv, std::chrono::hours(1));
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
    std::fprintf(stderr, "command failed: %s\n%s%s\n", argv[0].c_str(), r.output.c_str(), r.error.c_str());
    std::exit(1);
  }
  return r.output;
}

std::string card_image_script() { return std::string(QUORVEL_SOURCE_DIR) + "/scripts/card-image"; }

void drop_caches() {
  run({"sync"});
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

void warm(const std::vector<std::string>& files) {
  std::vector<char> buffer(1 << 20);
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    while (in && std::fread(buffer.data(), 1, buffer.size(), in) > 0) {
    }
    if (in) std::fclose(in);
  }
}

void drain_bus() {
  while (logger.log_queue.get_nowait()) {
  }
  while (logger.task_queue.get_nowait()) {
  }
  while (logger.status_queue.get_nowait()) {
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Data {
  std::vector<std::string> files;
  int64_t bytes = 0;
};

Data make_data(const fs::path& card, int64_t target_bytes) {
  Data data;
  std::mt19937_64 rng(7);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  struct Kind {
    const char* folder;
    const char* ext;
    int min_mb, max_mb, share_percent;
  } kinds[] = {{"DCIM/100CANON", ".CR3", 25, 45, 45},
               {"DCIM/100CANON", ".JPG", 6, 12, 20},
               {"PRIVATE/M4ROOT/CLIP", ".MP4", 150, 300, 35}};
  int n = 0;
  for (const Kind& kind : kinds) {
    fs::create_directories(card / kind.folder);
    const int64_t share = target_bytes * kind.share_percent / 100;
    for (int64_t done = 0; done < share; ++n) {
      int mb = kind.min_mb + static_cast<int>(rng() % (kind.max_mb - kind.min_mb + 1));
      mb = static_cast<int>(std::min<int64_t>(mb, std::max<int64_t>(1, (share - done) >> 20)));
      char name[32];
      std::snprintf(name, sizeof(name), "C%04d%s", n, kind.ext);
      const fs::path path = card / kind.folder / name;
      std::FILE* out = std::fopen(path.c_str(), "wb");
      for (int i = 0; i < mb; ++i) {
        for (auto& word : block) word = rng();
        if (std::fwrite(block.data(), 1, block.size() * 8, out) != block.size() * 8) {
          std::fprintf(stderr, "cannot write %s\n", path.c_str());
          std::exit(1);
        }
      }
      if (std::fclose(out) != 0) std::exit(1);
      done += int64_t(mb) << 20;
      data.bytes += int64_t(mb) << 20;
      data.files.push_back(path.string());
    }
  }
  return data;
}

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
    std::fprintf(stderr, "copier failed: status %d, %lld of %lld bytes, error %s\n",
                 static_cast<int>(result.status), static_cast<long long>(result.completed_bytes),
                 static_cast<long long>(data.bytes), result.error.c_str());
    std::exit(1);
  }
  drain_bus();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "copier_bench needs root (card image, dropping caches)\n");
    return 2;
  }
  const int64_t data_mib = argc > 1 ? std::stoll(argv[1]) : 1200;
  config.ENABLE_CHECKSUM.set(true);
  // Keep the console quiet: a line per verified file would be timed too.
  config.DEBUG_SETTINGS.set({{"CORE", false}});

  char dir_template[] = "/tmp/copier-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  const fs::path image = dir / "card.img";
  const fs::path target = dir / "target";
  run({card_image_script(), "create", image.string(), std::to_string(data_mib + data_mib / 8 + 64), kLabel});
  const std::string mounted = run({card_image_script(), "mount", image.string(), kLabel});
  const fs::path card =
      mounted.substr(mounted.find('\t') + 1, mounted.find_last_not_of("\r\n") - mounted.find('\t'));
  std::printf("card image mounted at %s\n", card.c_str());

  Data data = make_data(card, data_mib << 20);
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
            warm(data.files);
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
  const fs::path ram = dir / "ram";
  fs::create_directories(ram);
  run({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(data_mib * 2 + 64) + "m", "tmpfs",
       ram.string()});
  run_table(ram / "target", "tmpfs (no device write)");
  run({"umount", ram.string()});

  fs::remove_all(target);
  run({card_image_script(), "unmount", card.string()});
  fs::remove_all(dir);
  return 0;
}
