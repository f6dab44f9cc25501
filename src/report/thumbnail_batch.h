#pragma once
// The thumbnails of a report's contact sheets, made before the page is
// written, on several threads: a large JPEG without a preview must be
// decoded whole (its entropy data cannot be skipped, even at 1/8 size), tens
// of milliseconds each, and the run has ended, so the cores are free.
//
// Any thread; the makers run on threads of their own, ended on return.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

using ThumbnailFn = std::function<std::optional<std::string>(const std::string& path)>;

struct ThumbnailBatch {
  std::map<std::string, std::optional<std::string>> made;  // by path; absent: no picture
  size_t left = 0;  // paths not tried once the time was up
};

// Makes the thumbnails of `paths` (duplicates once) on up to `threads`
// threads, taking them in order; once `budget` has passed, the paths not
// yet begun are left out (counted in `left`, absent from `made`).
ThumbnailBatch make_thumbnails(const std::vector<std::string>& paths, unsigned threads,
                               std::chrono::steady_clock::duration budget, const ThumbnailFn& make);

// The threads a report's thumbnails take: the cores, at most four.
unsigned thumbnail_threads();

}  // namespace quorvel
