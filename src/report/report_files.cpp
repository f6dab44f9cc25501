#include "report/report_files.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/checksum_manifest.h"
#include "core/rsync_output.h"
#include "report/report_json.h"
#include "report/thumbnail.h"
#include "report/thumbnail_batch.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNumberedNames = 1000;
// The report of a large card must not hold the run's end up for long.
constexpr auto kThumbnailBudget = std::chrono::seconds(4);

// The first stem whose HTML and JSON names are both free.
std::optional<fs::path> free_stem(const fs::path& folder, const std::string& stamp) {
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const fs::path stem = folder / (stamp + (n == 1 ? "" : "_" + std::to_string(n)));
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(stem.string() + ".html", ec)) ||
                       fs::exists(fs::symlink_status(stem.string() + ".json", ec));
    if (!taken) return stem;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_run_report(const RunReport& report, const std::string& working_folder,
                                            const ThumbnailMaker& thumbnail) {
  const fs::path folder = fs::path(working_folder) / "reports";
  try {
    fs::create_directories(folder);
    const auto stem = free_stem(folder, local_stamp(report.started));
    if (!stem) throw std::runtime_error("no free report name in " + folder.string());
    const std::string html = stem->string() + ".html";
    // The facts for scripts first: a page is never there without them.
    replace_manifest(stem->string() + ".json", report_json(report));
    replace_manifest(html, report_html(report, thumbnail));
    logger.info("已寫入備份報告: " + drop_invalid_utf8(html));
    return html;
  } catch (const std::exception& e) {
    logger.warning("無法寫入備份報告: " + drop_invalid_utf8(e.what()));
    return std::nullopt;
  }
}

std::optional<std::string> write_run_report(const RunReport& report, const std::string& working_folder) {
  const ThumbnailBatch batch = make_thumbnails(sheet_photos(report), thumbnail_threads(), kThumbnailBudget,
                                               [](const std::string& path) { return make_thumbnail(path); });
  if (batch.left > 0) {
    logger.info("報告縮圖製作時間已到，" + std::to_string(batch.left) + " 個檔案以一般方塊顯示");
  }
  return write_run_report(report, working_folder, [&batch](const std::string& path) -> std::optional<std::string> {
    auto found = batch.made.find(path);
    return found == batch.made.end() ? std::nullopt : found->second;
  });
}

}  // namespace quorvel
