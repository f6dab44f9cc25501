// Card scan against `find -type f`: a card of 20,000 files without SN.txt
// (photos without EXIF and videos, so the walk covers the whole card) is
// scanned with VolumeManager::get_all_cards and listed with find; the median
// times and their ratio are printed. Goal: ratio <= 2.
//
// As root the card is a real exFAT image mounted under /media through
// scripts/card-image; otherwise a temporary folder stands in for it.
//
//   build/bench/card_scan_bench [FILES] [ROUNDS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/disk_source.h"
#include "platform/linux_disk_source.h"
#include "utils/process_run.h"
#include "utils/volume_manager.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

const std::string kScript = std::string(QUORVEL_SOURCE_DIR) + "/scripts/card-image";

bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  ProcessResult r = run_process(argv, std::chrono::minutes(10));
  if (out) *out = r.output;
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
    fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), r.output.c_str(), r.error.c_str());
    return false;
  }
  return true;
}

// The default source, its listing narrowed to the bench card; or, without a
// mounted card, a listing with the stand-in folder as one whole-disk volume.
class BenchSource : public DiskSourceWrapper {
 public:
  BenchSource(DiskSource* target, std::string mount_point, bool real)
      : DiskSourceWrapper(target), mount_point_(std::move(mount_point)), real_(real) {}
  DiskListing list_disks() override {
    DiskListing listing;
    if (real_) {
      listing = DiskSourceWrapper::list_disks();
      std::vector<DiskEntry> kept;
      for (auto& d : listing.disks) {
        if (d.mount_point == mount_point_) kept.push_back(d);
      }
      listing.disks = kept;
    } else {
      listing.answered = true;
      DiskEntry d;
      d.device_identifier = "disk9";
      d.mount_point = mount_point_;
      d.volume_name = "BENCH";
      d.size = 1LL << 30;
      listing.disks.push_back(d);
    }
    return listing;
  }

 private:
  std::string mount_point_;
  bool real_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Unmounts the bench card and removes the work folder however main ends.
struct Cleanup {
  bool root;
  fs::path mount_point, image, work;
  ~Cleanup() {
    if (root) run({kScript, "unmount", mount_point.string(), image.string()});
    std::error_code ec;
    fs::remove_all(work, ec);
  }
};

int bench(int argc, char** argv);

int main(int argc, char** argv) {
  try {
    return bench(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "card_scan_bench: %s\n", e.what());
    return 1;
  }
}

int bench(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool root = geteuid() == 0 && access("/dev/fuse", W_OK) == 0;
  char tmpl[] = "/tmp/card-scan-bench-XXXXXX";
  fs::path work = mkdtemp(tmpl);
  fs::path mount_point = root ? fs::path("/media/QVSCANBENCH") : work / "card";
  fs::path image = work / "card.img";
  Cleanup cleanup{root, mount_point, image, work};

  if (root) {
    // A stale bench card from an interrupted run.
    run({kScript, "unmount", mount_point.string()});
    if (!run({kScript, "create", image.string(), "2048", "QVSCANBENCH"}) ||
        !run({kScript, "mount", image.string(), "QVSCANBENCH"})) {
      return 1;
    }
  } else {
    fs::create_directories(mount_point);
    printf("not root: a temporary folder stands in for the card\n");
  }

  auto started = std::chrono::steady_clock::now();
  const int per_folder = 1000;
  for (int i = 0; i < files; ++i) {
    fs::path folder = mount_point / "DCIM" / (std::to_string(100 + i / per_folder) + "CAMERA");
    if (i % per_folder == 0) fs::create_directories(folder);
    char name[32];
    // Photos without EXIF and videos: nothing ends the walk early.
    snprintf(name, sizeof name, i % 4 == 0 ? "MOV_%05d.MP4" : "IMG_%05d.JPG", i);
    std::ofstream(folder / name) << "x";
  }
  printf("card: %s, %d files written in %.1f s\n", mount_point.c_str(), files,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  BenchSource source(&default_disk_source(), mount_point.string(), root);
  ScopedDiskSource scoped(&source);
  std::vector<double> scan_ms, find_ms;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
    fs::remove(mount_point / "SN.txt");
    auto t0 = std::chrono::steady_clock::now();
    auto cards = VolumeManager::get_all_cards();
    auto t1 = std::chrono::steady_clock::now();
    std::string listing;
    run({"find", mount_point.string(), "-type", "f"}, &listing);
    auto t2 = std::chrono::steady_clock::now();
    if (cards.size() != 1 || !cards[0].has_media) {
      fprintf(stderr, "scan did not list the bench card\n");
      return 1;
    }
    if (round == 0) continue;
    scan_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    find_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double scan = median(scan_ms), find = median(find_ms);
  printf(
      "files=%d rounds=%d get_all_cards median=%.1f ms  find -type f median=%.1f ms  ratio=%.2f (goal <= "
      "2)\n",
      files, rounds, scan, find, scan / find);
  return 0;
}
