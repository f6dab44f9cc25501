// Writing the report of one card of 2,000 photos: usage  report_bench [photos]
// (default 2000). The goal: at most 5 s and an HTML page of at most 15 MB,
// median of 3.
//
// The photos are made once with the real tools: ImageMagick draws a noisy
// 3000x2000 JPEG and exiftool embeds a 160x120 preview in it, as a camera
// does (its EXIF thumbnail); a second set is a noisy 4000x3000 JPEG with no
// preview, which the thumbnail maker decodes itself at 1/8 size (its slowest
// path; the page embeds as many of those as are made within the report's
// time for thumbnails). Each set is one file under 2,000 names (hard links), which the
// report takes for the card's copies; the page cache holds it, as it
// holds the copies a run has just written and verified.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "report/report_files.h"
#include "report/run_report.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with everything in it at the end.
struct Scratch {
  Scratch() {
    char pattern[] = "/var/tmp/report-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a folder in /var/tmp");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

fs::path make_source(const fs::path& dir, const std::string& name, const std::string& size, bool preview) {
  const fs::path photo = dir / name;
  bench::run({"/usr/bin/convert", "-size", size, "xc:gray", "-attenuate", "0.6", "+noise", "Gaussian",
              "-quality", "90", photo.string()});
  if (preview) {
    const fs::path thumb = dir / ("thumb_" + name);
    bench::run({"/usr/bin/convert", "-size", "160x120", "xc:gray", "+noise", "Gaussian", thumb.string()});
    bench::run({"/usr/bin/exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumb.string(), "--",
                photo.string()});
  }
  return photo;
}

RunReport card_of(const fs::path& source, const fs::path& copies, int photos) {
  RunReport report;
  report.version = "bench";
  report.started = std::chrono::system_clock::now();
  CardReport card;
  card.volume_name = "BENCH";
  card.serial = "20260212_101500_Canon-EOS-R5_1";
  fs::create_directories(copies);
  const int64_t size = static_cast<int64_t>(fs::file_size(source));
  for (int i = 1; i <= photos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "DSC_%04d.JPG", i);
    const fs::path copy = copies / name;
    fs::create_hard_link(source, copy);
    card.files.push_back(
        {std::string("DCIM/100CANON/") + name, copy.string(), size, ReportFile::State::kCopied, "", false});
  }
  card.seconds = 600;
  report.cards.push_back(std::move(card));
  report.ended = std::chrono::system_clock::now();
  return report;
}

// The thumbnails a page embeds.
int pictures_in(const fs::path& page) {
  std::ifstream in(page, std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int count = 0;
  for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1)) ++count;
  return count;
}

void measure(const std::string& what, const RunReport& report, const fs::path& work) {
  std::vector<double> seconds, megabytes, pictures;
  for (int round = 0; round < 3; ++round) {
    const auto start = bench::Clock::now();
    const auto page = write_run_report(report, work.string());
    seconds.push_back(bench::seconds_since(start));
    if (!page) throw std::runtime_error("no report written");
    megabytes.push_back(static_cast<double>(fs::file_size(*page)) / 1e6);
    pictures.push_back(pictures_in(*page));
  }
  const auto s = bench::spread_of(seconds), m = bench::spread_of(megabytes), p = bench::spread_of(pictures);
  std::printf("%-34s %6.2f s (%.2f-%.2f)   page %5.2f MB   %3.0f thumbnails (%.0f-%.0f)   %s\n", what.c_str(),
              s.median, s.min, s.max, m.median, p.median, p.min, p.max,
              s.median <= 5 && m.median <= 15 ? "ok" : "OVER GOAL");
  bench::drain_bus();
}

}  // namespace

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::atoi(argv[1]) : 2000;
  try {
    Scratch scratch;
    const fs::path& dir = scratch.path;
    const fs::path with = make_source(dir, "with_preview.jpg", "3000x2000", true);
    const fs::path without = make_source(dir, "no_preview.jpg", "4000x3000", false);
    std::printf("%d photos; sources %.1f MB (with preview), %.1f MB (without)\n", photos,
                static_cast<double>(fs::file_size(with)) / 1e6,
                static_cast<double>(fs::file_size(without)) / 1e6);
    measure("JPEG with a 160x120 preview", card_of(with, dir / "copies_with", photos), dir / "work_with");
    measure("JPEG without preview (1/8 decode)", card_of(without, dir / "copies_without", photos),
            dir / "work_without");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
