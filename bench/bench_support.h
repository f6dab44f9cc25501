#pragma once
// Helpers the benchmarks share: outside commands that must succeed, page
// cache control, camera-card images and the mixed data written onto them,
// and the figures printed from repeated timings. Root is needed for the card
// images and for dropping caches. Single-threaded use unless said otherwise.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

// Runs a command to its end; throws std::runtime_error with its output when
// it cannot start, times out or exits with a status other than 0. Any thread.
std::string run(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::hours(1));

double seconds_since(Clock::time_point start);

// Writes every dirty page out, then drops the page cache, dentries and
// inodes: the next read of anything comes from its device.
void drop_caches();
// Reads the files once, so that their data sits in the page cache.
void read_files(const std::vector<std::string>& files);
// Empties the event bus's queues (nobody else drains them in a benchmark).
void drain_bus();

// An exFAT card image under /media/LABEL through scripts/card-image, for as
// long as the object lives: the destructor unmounts and detaches it and
// removes the image file, also when a benchmark fails half-way.
class BenchCard {
 public:
  // Creates the image at image_path (size_mib MiB) and mounts it; with
  // direct_io the loop device bypasses the image file's page cache, so cold
  // reads of the card come from the disk. Throws when any step fails.
  BenchCard(std::filesystem::path image_path, int64_t size_mib, std::string label, bool direct_io);
  ~BenchCard();
  BenchCard(const BenchCard&) = delete;
  BenchCard& operator=(const BenchCard&) = delete;

  const std::filesystem::path& mount_point() const { return mount_point_; }
  const std::string& loop_device() const { return loop_device_; }
  const std::string& label() const { return label_; }

 private:
  std::filesystem::path image_;
  std::string label_;
  std::filesystem::path mount_point_;
  std::string loop_device_;
};

// Files written onto a card, as absolute paths.
struct CardData {
  std::vector<std::string> files;
  int64_t bytes = 0;
};

// Writes size_bytes of random bytes (whole MiB blocks, then the rest).
void write_random_file(const std::filesystem::path& path, int64_t size_bytes, std::mt19937_64& rng);

// The mixed set of a shoot, about target_bytes in all: RAW-sized (25-45 MB,
// .CR3) and JPEG-sized (6-12 MB) photos in DCIM/100CANON, video-sized
// (150-300 MB, .MP4) clips in PRIVATE/M4ROOT/CLIP. File names start with
// name_prefix; the same seed gives the same files.
CardData write_mixed_data(const std::filesystem::path& card, int64_t target_bytes, uint64_t seed,
                          const std::string& name_prefix = "C");

// Median, smallest and largest of repeated timings (or other figures).
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};
Spread spread_of(std::vector<double> values);

}  // namespace quorvel::bench
