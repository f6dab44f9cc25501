#pragma once
// A NAS share for tests: an ext4 image loop-mounted on a folder of its own,
// a file system apart from the working folder's. Needs root; unmounted in
// the destructor, also when a test fails. The loop device is freed by the
// kernel once the file system is let go (also after a lazy unmount, when the
// last process holding it ends).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "test_support.h"
#include "utils/process_run.h"

namespace quorvel::testing {

class NasImage {
 public:
  explicit NasImage(int size_mib) : image_(dir_ / "nas.img"), folder_(dir_ / "nas") {
    std::filesystem::create_directories(folder_);
    { std::ofstream(image_.string()).flush(); }
    std::filesystem::resize_file(image_, static_cast<uintmax_t>(size_mib) << 20);
    // No blocks held back for root: the free space is the whole of it.
    must({"mkfs.ext4", "-q", "-F", "-m", "0", image_.string()});
    must({"mount", "-o", "loop", image_.string(), folder_.string()});
  }
  ~NasImage() {
    if (!mounted()) return;
    auto r = run_process({"umount", folder_.string()}, std::chrono::seconds(30));
    if (r.exit_status != 0) run_process({"umount", "-l", folder_.string()}, std::chrono::seconds(30));
  }
  NasImage(const NasImage&) = delete;
  NasImage& operator=(const NasImage&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // As a share that drops away: the folder stays, empty, on the file system below.
  void unmount_lazily() { must({"umount", "-l", folder_.string()}); }
  bool mounted() const {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
      if (line.find(" " + folder_.string() + " ") != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void must(const std::vector<std::string>& argv) {
    ProcessResult r = run_process(argv, std::chrono::seconds(60));
    if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
      throw std::runtime_error(argv[0] + " failed: " + r.output + r.error);
    }
  }

  TempDir dir_;
  std::filesystem::path image_;
  std::filesystem::path folder_;
};

}  // namespace quorvel::testing
