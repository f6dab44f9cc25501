/*
 * Runs the outside programs behind the benchmarks, builds mounted card images, fills them with
 * pseudo-random files and condenses timings into a median, minimum and maximum. Failures surface
 * as exceptions, so a broken step ends a measurement instead of skewing it; card cleanup is the
 * exception and only prints. A card has to be constructed, and so mounted, before files are
 * written to it, and its destructor unmounts it before deleting the image. The cache helpers set
 * the state a timing starts from: dropped for cold, read through for warm.
 */
#include "bench_support.h"
#include "recording_events.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "utils/process_run.h"
#include "utils/logger.h"

namespace quorvel::bench {

namespace fs = std::filesystem;

namespace {

std::string card_image_script() { return std::string(QUORVEL_SOURCE_DIR) + "/scripts/card-image"; }

}  // namespace

std::string run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  ProcessResult r = run_process(argv, limit);
  // An exit status counts only if the program exited by itself, so any other outcome throws too,
  // whatever the status says.
  if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) {
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(r.exit_status) + "): " + r.output +
                             r.error);
  }
  return r.output;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void drop_caches() {
  // The kernel drops only clean pages, so unwritten data would stay cached without this sync.
  run({"sync"});
  std::ofstream out("/proc/sys/vm/drop_caches");
  out << "3\n";
  // A stream reports a refused write by its state, not by throwing, and perhaps only once its
  // buffer is flushed.
  if (!out.flush()) throw std::runtime_error("cannot write /proc/sys/vm/drop_caches (root needed)");
}

void read_files(const std::vector<std::string>& files) {
  std::vector<char> buffer(1 << 20);
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot read " + f);
    while (std::fread(buffer.data(), 1, buffer.size(), in) > 0) {
    }
    std::fclose(in);
  }
}

void drain_bus() {
  while (logger.log_queue.get_nowait()) {
  }
  testing::recorded_events().clear();
}

// ---- Card images ----

BenchCard::BenchCard(fs::path image_path, int64_t size_mib, std::string label, bool direct_io)
    : image_(std::move(image_path)), label_(std::move(label)), mount_point_(fs::path("/media") / label_) {
  run({card_image_script(), "create", image_.string(), std::to_string(size_mib), label_});
  std::vector<std::string> argv{card_image_script(), "mount", image_.string(), label_};
  if (direct_io) argv.push_back("direct-io");
  // A constructor that throws gets no destructor call, so a failed mount must delete the image
  // here.
  try {
    const std::string out = run(argv);
    loop_device_ = out.substr(0, out.find('\t'));
  } catch (...) {
    std::error_code ignored;
    fs::remove(image_, ignored);
    throw;
  }
}

BenchCard::~BenchCard() {
  // run() throws on failure, and an exception leaving a destructor would end the program.
  try {
    // With the image: every loop device still backed by it is detached too.
    run({card_image_script(), "unmount", mount_point_.string(), image_.string()}, std::chrono::minutes(5));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cleanup of %s failed: %s\n", mount_point_.c_str(), e.what());
  }
  std::error_code ignored;
  fs::remove(image_, ignored);
}

// ---- Data ----

void write_random_file(const fs::path& path, int64_t size_bytes, std::mt19937_64& rng) {
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot create " + path.string());
  for (int64_t left = size_bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, int64_t(block.size()) * 8));
    // Rounds up to whole 8-byte words: 13 bytes left take 2 words, of which fwrite uses 13 bytes.
    for (size_t i = 0; i < (n + 7) / 8; ++i) block[i] = rng();
    if (std::fwrite(block.data(), 1, n, out) != n) {
      std::fclose(out);
      throw std::runtime_error("cannot write " + path.string());
    }
    left -= static_cast<int64_t>(n);
  }
  // Buffered bytes may reach the disk only at close, so a full card can first show here.
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
}

CardData write_mixed_data(const fs::path& card, int64_t target_bytes, uint64_t seed,
                          const std::string& name_prefix) {
  CardData data;
  std::mt19937_64 rng(seed);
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
    // n runs on across the kinds, so file numbers don't repeat within a card.
    for (int64_t done = 0; done < share; ++n) {
      int mb = kind.min_mb + static_cast<int>(rng() % (kind.max_mb - kind.min_mb + 1));
      // Trims the last file to what is left of the share, but to no less than 1 MiB, so the loop
      // ends. With a 1152 MiB target the .CR3 share is 518.4 MiB; after 518 MiB, a 1 MiB file
      // closes it at 519.
      mb = static_cast<int>(std::min<int64_t>(mb, std::max<int64_t>(1, (share - done) >> 20)));
      char name[32];
      std::snprintf(name, sizeof(name), "%04d%s", n, kind.ext);
      const fs::path path = card / kind.folder / (name_prefix + name);
      write_random_file(path, int64_t(mb) << 20, rng);
      done += int64_t(mb) << 20;
      data.bytes += int64_t(mb) << 20;
      data.files.push_back(path.string());
    }
  }
  return data;
}

// ---- Figures ----

Spread spread_of(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  // An even count averages the middle two: 2, 3, 5, 9 gives 4.
  s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

}  // namespace quorvel::bench
