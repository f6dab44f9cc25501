#include "core/raw_converter.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "config/config.h"
#include "core/copier_registry.h"
#include "core/log_names.h"
#include "core/rsync_output.h"
#include "utils/logger.h"
#include "utils/process_run.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string replace_all(std::string text, const std::string& part, const std::string& with) {
  if (part.empty()) return text;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + with.size())) {
    text.replace(at, part.size(), with);
  }
  return text;
}

bool is_raw(const std::string& name, const std::vector<std::string>& raw_exts_lower) {
  const std::string low = lower(name);
  for (const auto& ext : raw_exts_lower) {
    if (low.size() >= ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0) return true;
  }
  return false;
}

std::vector<std::string> lowered(const std::vector<std::string>& extensions) {
  std::vector<std::string> exts;
  for (const auto& ext : extensions) exts.push_back(lower(ext));
  return exts;
}

bool path_is_below(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// "('.cr3', '.nef')"
std::string quoted_list(const std::vector<std::string>& items) {
  std::string text = "(";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ", '" : "'") + items[i] + "'";
  return text + ")";
}

struct Scan {
  std::vector<fs::path> raw_folders;  // in the order first met
  int64_t raw_files = 0;
  std::vector<fs::path> first_files;
};

void scan(const fs::path& folder, const std::vector<std::string>& exts,
          const std::vector<std::string>& excluded, Scan& result) {
  std::vector<fs::path> subfolders;
  bool marked = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (std::find(excluded.begin(), excluded.end(), name) == excluded.end())
        subfolders.push_back(entry.path());
      continue;
    }
    if (result.first_files.size() < 3) result.first_files.push_back(entry.path());
    if (is_raw(name, exts)) {
      ++result.raw_files;
      marked = true;
    }
  }
  if (marked) result.raw_folders.push_back(folder);
  for (const fs::path& sub : subfolders) scan(sub, exts, excluded, result);
}

// A DNG file in the output folder written since the conversion started.
struct FreshDng {
  fs::path path;
  uintmax_t size = 0;
};

// The DNG files in `output` stamped since `started`: only those can be this
// conversion's.
std::vector<FreshDng> fresh_dngs(const fs::path& output, fs::file_time_type started) {
  // Some file systems keep times in steps of up to two seconds.
  const fs::file_time_type not_before = started - std::chrono::seconds(2);
  std::vector<FreshDng> found;
  std::error_code ec;
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_error;
    if (lower(it->path().extension().string()) != ".dng" || !it->is_regular_file(entry_error)) continue;
    const bool fresh = it->last_write_time(entry_error) >= not_before && !entry_error;
    const uintmax_t size = it->file_size(entry_error);
    if (fresh && !entry_error) found.push_back({it->path(), size});
  }
  std::sort(found.begin(), found.end(), [](const FreshDng& a, const FreshDng& b) { return a.path < b.path; });
  return found;
}

// The RAW files (by name) for which this conversion left no {stem}.dng in
// `output`: a converter that ends well but writes nothing has not converted,
// and a DNG an earlier run left there, or an empty one, is not this one's.
std::vector<std::string> dng_files_missing(const std::vector<std::string>& raw_files, const fs::path& output,
                                           fs::file_time_type started) {
  std::set<std::string> made;  // stems, as the DNG files are named
  for (const FreshDng& dng : fresh_dngs(output, started)) {
    if (dng.size > 0) made.insert(dng.path.stem().string());
  }
  std::vector<std::string> missing;
  for (const std::string& file : raw_files) {
    if (!made.count(fs::path(file).stem().string())) missing.push_back(fs::path(file).filename().string());
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

// A DNG the run does not vouch for does not stay where DNGs are looked for:
// empty ones always, and every one this conversion wrote when the converter
// was `cut` (stopped, crashed or ended with an error status: it may have been
// in the middle of a file). The RAW files they came from are in the backup.
void remove_unvouched_dngs(const std::vector<std::string>& raw_files, const fs::path& output,
                           fs::file_time_type started, bool cut, const std::string& folder_name) {
  std::set<std::string> stems;
  for (const std::string& file : raw_files) stems.insert(fs::path(file).stem().string());
  std::vector<std::string> removed;
  for (const FreshDng& dng : fresh_dngs(output, started)) {
    if (!stems.count(dng.path.stem().string()) || (!cut && dng.size != 0)) continue;
    std::error_code ec;
    if (fs::remove(dng.path, ec)) removed.push_back(dng.path.filename().string());
  }
  if (removed.empty()) return;
  logger.warning("已移除未完成的 DNG 檔案 (" + folder_name + "): " + std::to_string(removed.size()) + " 個 (" +
                 name_some(removed) + ")");
}

// What ended a converter run.
struct ConverterEnd {
  int code = 0;          // exit status, or the negated signal number
  bool stopped = false;  // the run's stop ended it
};

// Runs the converter to its end, each output line to `on_line`; a stop of
// the run kills it (and what it started). Throws when it cannot start.
ConverterEnd run_converter(const std::vector<std::string>& argv, const std::atomic<bool>* run_stop,
                           const std::function<void(const std::string&)>& on_line) {
  const std::shared_ptr<TransferRegistration> registration = TransferRegistration::enter(run_stop);
  if (!registration) return {0, true};
  RunOptions run;
  // The converter fills every core for as long as it runs: it yields to the window.
  run.spawn.lower_priority = true;
  run.on_start = [&](ChildProcess& converter) {
    if (!registration->attach(converter)) end_process_tree(converter);
  };
  // Lines end at LF, CR or both; progress moves as the converter prints.
  run.on_line = [&](const std::string& printed) {
    const std::string piece = drop_invalid_utf8(printed);
    if (!piece.empty()) on_line(piece);
  };
  run.on_finish = [&] { registration->detach(); };
  const ProcessResult converted = run_process(argv, run);
  if (!converted.error.empty()) throw std::runtime_error(converted.error);
  return {converted.exit_status, registration->stopped()};
}

// "Code: 3", or the signal that ended the converter.
std::string converter_failure(int code) {
  if (code < 0) return "轉換器被訊號 " + std::to_string(-code) + " 終止";
  return "Code: " + std::to_string(code);
}

// Now, as the output folder's file system stamps a file written there.
fs::file_time_type output_clock_now(const fs::path& folder) {
  const fs::path probe = folder / ".quorvel-dng-clock";
  std::error_code ec;
  { std::ofstream(probe, std::ios::binary | std::ios::trunc); }
  fs::file_time_type now = fs::last_write_time(probe, ec);
  if (ec) now = fs::file_time_type::clock::now();
  fs::remove(probe, ec);
  return now;
}

// The RAW files directly inside `folder`, by absolute path.
std::vector<std::string> raw_files_in(const std::string& folder, const std::vector<std::string>& exts_lower) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (entry.is_directory(ec)) continue;
    if (is_raw(entry.path().filename().string(), exts_lower)) files.push_back(fs::absolute(entry.path()).string());
  }
  return files;
}

// Whether the converter run converted the folder; its ERROR line when not.
DngResult judge_conversion(const ConverterEnd& end, bool converter_error, const std::vector<std::string>& files,
                           const fs::path& output, fs::file_time_type started, const std::string& folder_name) {
  if (end.stopped) return DngResult::kStopped;
  if (end.code != 0) {
    logger.error("DNG 轉換失敗 (" + folder_name + ") " + converter_failure(end.code));
    return DngResult::kFailed;
  }
  const std::vector<std::string> missing = dng_files_missing(files, output, started);
  if (!missing.empty()) {
    logger.error("DNG 轉換未產生檔案 (" + folder_name + "): " + std::to_string(missing.size()) + " 個 (" +
                 name_some(missing) + ")");
    return DngResult::kFailed;
  }
  // The converter's own word that a file failed outweighs the files it left.
  if (converter_error) {
    logger.error("DNG 轉換器回報錯誤 (" + folder_name + ")，此資料夾的轉換未完成");
    return DngResult::kFailed;
  }
  return DngResult::kConverted;
}

void log_no_raw_files(const std::string& name, const fs::path& serial, const std::vector<std::string>& exts,
                      const Scan& found) {
  logger.warning("在 '" + name + "' 中未找到 RAW 檔案");
  logger.log("  [DEBUG] 掃描路徑: " + serial.string(), "DEBUG");
  logger.log("  [DEBUG] 搜尋副檔名: " + quoted_list(exts), "DEBUG");
  if (!found.first_files.empty()) {
    logger.log("  [DEBUG] 實際看到的檔案範例:", "DEBUG");
    for (const auto& file : found.first_files) logger.log("    - " + file.filename().string(), "DEBUG");
  } else {
    logger.log("  [DEBUG] 目錄似乎是空的，或只包含被排除的資料夾。", "DEBUG");
  }
}

}  // namespace

std::string dng_date_folder(const std::string& serial_folder, const RunSettings& settings) {
  fs::path serial(serial_folder);
  if (!serial.has_filename()) serial = serial.parent_path();
  const fs::path date_folder = serial.parent_path();
  const std::string& raw_suffix = settings.raw_folder_suffix;
  const std::string& dng_suffix = settings.dng_folder_suffix;
  const std::string& working = settings.working_folder;
  fs::path root = working.empty() ? fs::path() : fs::path(working).lexically_normal();
  if (!root.empty() && !root.has_filename()) root = root.parent_path();
  // Only the part below the working folder is ours to rename: a working
  // folder such as photos_raw keeps its name.
  if (!root.empty() && path_is_below(date_folder.lexically_normal(), root)) {
    const fs::path below = date_folder.lexically_normal().lexically_relative(root);
    return (root / replace_all(below.string(), raw_suffix, dng_suffix)).string();
  }
  return (date_folder.parent_path() / replace_all(date_folder.filename().string(), raw_suffix, dng_suffix))
      .string();
}

bool process_files(const std::string& source_dir, const RunSettings& settings, RunEvents& events,
                   const std::atomic<bool>* run_stop) {
  fs::path serial(source_dir);
  if (!serial.has_filename()) serial = serial.parent_path();
  const std::string name = serial.filename().string();
  logger.info("開始 RAW 檔案處理: '" + name + "'...");
  const fs::path dng_root(dng_date_folder(serial.string(), settings));
  const std::vector<std::string> exts = lowered(settings.raw_extensions);

  Scan found;
  try {
    scan(serial, exts, settings.excluded_items, found);
  } catch (const fs::filesystem_error& e) {
    logger.error("轉換過程發生錯誤: " + std::string(e.what()));
    return false;
  }
  if (found.raw_folders.empty()) {
    log_no_raw_files(name, serial, exts, found);
    return true;
  }
  logger.info("  > 找到 " + std::to_string(found.raw_files) + " 個 RAW 檔案，分佈在 " +
              std::to_string(found.raw_folders.size()) + " 個資料夾中。");
  logger.info("  > " + config.status_message("convert_start") + " (批次處理模式)...");

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string task_id = "dng_" + name + "_" + std::to_string(seconds);
  events.row_listed(task_id, name + " - DNG 轉換", RunEvents::RowKind::kDng, RunEvents::Unit::kFiles, found.raw_files,
                    0);
  int64_t progress = 0;
  bool all_converted = true;
  for (const fs::path& folder : found.raw_folders) {
    fs::path output = dng_root / name;
    if (folder != serial) output /= folder.lexically_relative(serial);
    const DngResult result = convert_folder_to_dng(folder.string(), output.string(), settings.dng_converter_path,
                                                   settings.raw_extensions, &events, task_id, &progress,
                                                   found.raw_files, run_stop);
    if (result == DngResult::kStopped) {
      // The run's stop says it; a stopped conversion is no failure of the card.
      events.row_ended(task_id, RunEvents::RowEnd::kStopped, {});
      return true;
    }
    if (result == DngResult::kFailed) {
      logger.error("資料夾轉換失敗: " + folder.string());
      all_converted = false;
    }
  }
  if (all_converted) {
    events.row_ended(task_id, RunEvents::RowEnd::kDone, {});
    logger.success(config.status_message("convert_complete") + " (" + name + ")");
  } else {
    events.row_ended(task_id, RunEvents::RowEnd::kFailed, {"DNG 轉換失敗"});
  }
  return all_converted;
}

DngResult convert_folder_to_dng(const std::string& source_folder, const std::string& output_parent_dir,
                                const std::string& converter, const std::vector<std::string>& raw_extensions,
                                RunEvents* events, const std::string& task_name, int64_t* current_progress_ref,
                                int64_t total_files, const std::atomic<bool>* run_stop) {
  const std::string folder_name = fs::path(source_folder).filename().string();
  try {
    fs::create_directories(output_parent_dir);
    const std::vector<std::string> files = raw_files_in(source_folder, lowered(raw_extensions));
    if (files.empty()) {
      logger.warning("無檔案需轉換 (" + folder_name + ")");
      return DngResult::kConverted;
    }
    // Taken on the output's own clock: a probe file written there now.
    const fs::file_time_type started = output_clock_now(output_parent_dir);
    std::vector<std::string> argv{converter, "-d", fs::absolute(output_parent_dir).string(), "-c"};
    argv.insert(argv.end(), files.begin(), files.end());

    bool converter_error = false;
    auto handle_line = [&](const std::string& piece) {
      const std::string line = trim_copy(piece);
      if (line.empty()) return;
      const std::string low = lower(line);
      if (low.find("error") != std::string::npos || low.find("exception") != std::string::npos) {
        logger.error("DNG Converter: " + line);
        converter_error = true;
      } else if (events && current_progress_ref && total_files > 0) {
        const int64_t n = ++*current_progress_ref;
        events->row_progress(task_name, {n, 0, -1.0,
                                         "Processing " + std::to_string(n) + "/" + std::to_string(total_files),
                                         RunEvents::RowPhase::kConverting});
      }
    };
    const ConverterEnd end = run_converter(argv, run_stop, handle_line);
    const DngResult result = judge_conversion(end, converter_error, files, output_parent_dir, started, folder_name);
    remove_unvouched_dngs(files, output_parent_dir, started, end.stopped || end.code != 0, folder_name);
    return result;
  } catch (const std::exception& e) {
    logger.error("轉換過程發生錯誤: " + std::string(e.what()));
    return DngResult::kFailed;
  }
}

}  // namespace quorvel
