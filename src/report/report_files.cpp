#include "report/report_files.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "core/checksum_manifest.h"
#include "report/report_json.h"
#include "report/thumbnail.h"
#include "report/thumbnail_batch.h"
#include "utils/logger.h"
#include "utils/numbered_name.h"
#include "utils/text_utils.h"
#include "utils/tool_errors.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNumberedNames = 1000;
// The report of a large card must not hold the run's end up for long.
constexpr auto kThumbnailBudget = std::chrono::seconds(4);
constexpr const char* kTemporaryPrefix = ".report-";

// A report that could not be written: why, in a person's words, and the
// system's own words for whoever has to dig further.
struct NotWritten {
  std::string reason;
  std::string words;
};

NotWritten not_written(const std::system_error& e, const std::string& otherwise) {
  const std::string cause = cause_of_errno(e.code().value());
  return {cause.empty() ? otherwise : cause, e.what()};
}

void make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return;
  const std::string cause = cause_of_errno(ec.value());
  throw NotWritten{(cause.empty() ? "無法建立資料夾" : cause) + " (" + to_valid_utf8(folder.string()) + ")",
                   "create_directories " + folder.string() + ": " + ec.message()};
}

// The first stem whose HTML and JSON names are both free. (A stamp holds no
// dot, so the name itself is the stem.)
fs::path free_stem(const fs::path& folder, const std::string& stamp) {
  const auto stem = first_numbered_name(stamp, Numbering{.first = 2, .most = kMaxNumberedNames},
                                        [&](const std::string& name) {
    std::error_code ec;
    const fs::path stem = folder / name;
    return !fs::exists(fs::symlink_status(stem.string() + ".html", ec)) &&
           !fs::exists(fs::symlink_status(stem.string() + ".json", ec));
  });
  if (!stem) throw NotWritten{"報告資料夾中已沒有可用的檔名 (" + to_valid_utf8(folder.string()) + ")", ""};
  return folder / *stem;
}

// Both files reach the disk under temporary names before either is renamed
// into place: a full disk or any other failure leaves neither, never a JSON
// without its page, and no temporary file.
void place_both(const fs::path& folder, const fs::path& stem, const std::string& json, const std::string& html) {
  std::string json_temp, html_temp;
  try {
    json_temp = write_synced_temporary(folder.string(), json, kTemporaryPrefix);
    html_temp = write_synced_temporary(folder.string(), html, kTemporaryPrefix);
  } catch (const std::system_error& e) {
    if (!json_temp.empty()) ::unlink(json_temp.c_str());
    throw not_written(e, "無法寫入報告檔案");
  }
  const std::string json_path = stem.string() + ".json", html_path = stem.string() + ".html";
  int err = 0;
  if (std::rename(json_temp.c_str(), json_path.c_str()) != 0) {
    err = errno;
    ::unlink(json_temp.c_str());
  } else if (std::rename(html_temp.c_str(), html_path.c_str()) != 0) {
    err = errno;
    ::unlink(json_path.c_str());
  }
  if (err != 0) {
    ::unlink(html_temp.c_str());
    throw not_written(std::system_error(err, std::generic_category(), "rename into " + folder.string()),
                      "無法寫入報告檔案");
  }
  sync_folder(folder.string());
}

}  // namespace

std::optional<std::string> write_run_report(const RunReport& report, const std::string& working_folder,
                                            const ThumbnailMaker& thumbnail) {
  const fs::path folder = fs::path(working_folder) / "reports";
  try {
    make_folder(folder);
    const fs::path stem = free_stem(folder, local_stamp(report.started));
    place_both(folder, stem, report_json(report), report_html(report, thumbnail));
    const std::string html = stem.string() + ".html";
    logger.info("已寫入備份報告: " + to_valid_utf8(html));
    return html;
  } catch (const NotWritten& e) {
    logger.warning("無法寫入備份報告: " + e.reason);
    if (!e.words.empty()) logger.log("無法寫入備份報告: " + to_valid_utf8(e.words), "DEBUG");
    return std::nullopt;
  }
}

std::optional<std::string> write_run_report(const RunReport& report, const std::string& working_folder) {
  return write_run_report_made_ahead(report, working_folder,
                                     [](const std::string& path) { return make_thumbnail(path); });
}

std::optional<std::string> write_run_report_made_ahead(const RunReport& report, const std::string& working_folder,
                                                       const ThumbnailMaker& make_one) {
  const ThumbnailBatch batch = make_thumbnails(sheet_photos(report), thumbnail_threads(), kThumbnailBudget, make_one);
  if (batch.left > 0) {
    logger.info("報告縮圖製作時間已到，" + std::to_string(batch.left) + " 個檔案以一般方塊顯示");
  }
  return write_run_report(report, working_folder, [&batch](const std::string& path) -> std::optional<std::string> {
    auto found = batch.made.find(path);
    return found == batch.made.end() ? std::nullopt : found->second;
  });
}

}  // namespace quorvel
