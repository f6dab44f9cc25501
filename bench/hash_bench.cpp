// Digest throughput of IntegrityManager::calculate_hash against md5sum on the
// same 1 GiB file, in one run: usage  hash_bench [file]  (default: a fresh
// file in the temporary folder, removed afterwards). The file is read once
// first so that both sides read from the page cache; each side then runs
// five times, alternating, and the best time of each counts.
// Also times calculate_hash with 1 MiB reads instead of its default 8 KiB,
// to show what larger reads would buy.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "utils/process_run.h"
#include "utils/integrity_manager.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSize = size_t(1) << 30;

bool make_file(const std::string& path) {
  std::vector<unsigned char> block(1 << 20);
  std::mt19937_64 rng(42);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  for (size_t done = 0; done < kSize; done += block.size()) {
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

double cpu_seconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time (user + system) of f, of this process or of its children:
// less disturbed than wall time when other work shares the machine.
template <class F>
double cpu_of(int who, F&& f) {
  double t0 = cpu_seconds(who);
  f();
  return cpu_seconds(who) - t0;
}

template <class F>
double seconds_of(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool own_file = argc < 2;
  if (own_file) {
    path = (std::filesystem::temp_directory_path() / ("hash_bench_" + std::to_string(getpid()))).string();
    std::printf("writing 1 GiB test file %s ...\n", path.c_str());
    if (!make_file(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  } else {
    path = argv[1];
  }
  double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);

  std::string ours, theirs, plain;
  seconds_of([&] { ours = IntegrityManager::calculate_hash(path).value_or(""); });  // warm the cache

  double best_ours = 1e9, best_md5sum = 1e9, best_plain = 1e9;
  double cpu_ours = 1e9, cpu_md5sum = 1e9;
  for (int round = 0; round < 5; ++round) {
    double wall = 0;
    double cpu = cpu_of(RUSAGE_CHILDREN, [&] {
      wall = seconds_of([&] {
        theirs = run_process({"md5sum", path}, std::chrono::minutes(10)).output.substr(0, 32);
      });
    });
    best_md5sum = std::min(best_md5sum, wall);
    cpu_md5sum = std::min(cpu_md5sum, cpu);
    cpu = cpu_of(RUSAGE_SELF, [&] {
      wall = seconds_of([&] { ours = IntegrityManager::calculate_hash(path).value_or(""); });
    });
    best_ours = std::min(best_ours, wall);
    cpu_ours = std::min(cpu_ours, cpu);
    best_plain = std::min(best_plain, seconds_of([&] {
                            plain = IntegrityManager::calculate_hash(path, "md5", 1 << 20).value_or("");
                          }));
  }
  if (own_file) std::filesystem::remove(path);

  if (ours != theirs || plain != theirs) {
    std::fprintf(stderr, "digests differ: ours %s, md5sum %s, 1 MiB reads %s\n", ours.c_str(), theirs.c_str(),
                 plain.c_str());
    return 1;
  }
  std::printf("digest          %s\n", ours.c_str());
  std::printf("md5sum          %7.3f s  %7.1f MiB/s\n", best_md5sum, mib / best_md5sum);
  std::printf("calculate_hash  %7.3f s  %7.1f MiB/s\n", best_ours, mib / best_ours);
  std::printf("1 MiB reads     %7.3f s  %7.1f MiB/s\n", best_plain, mib / best_plain);
  std::printf("ratio calculate_hash / md5sum speed: %.3f (goal >= 0.95)\n", best_md5sum / best_ours);
  std::printf("ratio 1 MiB reads / md5sum speed:    %.3f\n", best_md5sum / best_plain);
  std::printf("processor time: md5sum %.3f s, calculate_hash %.3f s, ratio %.3f\n", cpu_md5sum, cpu_ours,
              cpu_md5sum / cpu_ours);
  return 0;
}
