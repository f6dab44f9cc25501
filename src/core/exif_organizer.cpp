#include "core/exif_organizer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/damage_notes.h"
#include "core/file_move.h"
#include "core/kept_copies.h"
#include "core/listed_copies.h"
#include "core/name_case.h"
#include "utils/exif_manager.h"
#include "utils/integrity_manager.h"
#include "utils/logger.h"
#include "utils/numbered_name.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

struct Counters {
  int total = 0;
  int moved = 0;
  int without_date = 0;
  int unchanged = 0;
};

struct Listing {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
};

// One folder's entries in the order the file system gives them; links to
// folders are not followed. Hidden folders are left out: a transfer's
// staging folder holds copies not yet verified, which must never be sorted
// in among the photos (or removed while it is momentarily empty).
Listing list_folder(const fs::path& folder) {
  Listing listing;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (entry.path().filename().string().rfind('.', 0) == 0) continue;
      listing.folders.push_back(entry.path());
    } else {
      listing.files.push_back(entry.path());
    }
  }
  return listing;
}

std::string replace_all(std::string text, const std::string& part, const std::string& with) {
  if (part.empty()) return text;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + with.size())) {
    text.replace(at, part.size(), with);
  }
  return text;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
  auto ha = IntegrityManager::calculate_hash(a.string());
  auto hb = IntegrityManager::calculate_hash(b.string());
  return ha && hb && *ha == *hb;
}

// The photo's folder of its date already holds `name` with the photo's size
// and second but other bytes. The photo is this run's verified copy of the
// card file, so that file is an earlier copy that rotted (or another photo
// of the same name and second): named in an ERROR as the copy step names
// one, once, unless its manifest vouches for its bytes. A file there under
// the name in another case is another photo.
void name_if_damaged(const fs::path& photo, const fs::path& root, const fs::path& name, ListedCopies& listed) {
  const fs::path other = root / name;
  struct stat a {}, b {};
  if (::stat(photo.c_str(), &a) != 0 || ::lstat(other.c_str(), &b) != 0 || !S_ISREG(b.st_mode) ||
      a.st_size != b.st_size || a.st_mtime != b.st_mtime) {
    return;
  }
  if (HeldCase(root.string()).spell(name.string()) != name.string()) return;
  const auto photo_digest = IntegrityManager::calculate_hash(photo.string());
  const auto other_digest = IntegrityManager::calculate_hash(other.string());
  if (photo_digest && other_digest && *photo_digest != *other_digest) {
    DamageCheck check;
    check.listed = &listed;
    name_damaged_copy(root.string(), name.string(), *photo_digest, *other_digest, check);
  }
}

enum class Placement { kMoved, kAlreadyThere, kFailed };

// A hidden name beside `source` that nothing uses yet.
std::optional<fs::path> free_aside_name(const fs::path& source) {
  for (int n = 0; n < 1000; ++n) {
    fs::path aside = source.parent_path() /
                     ("." + source.filename().string() + ".quorvel-dup-" + std::to_string(::getpid()) + "-" +
                      std::to_string(n));
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0 && errno == ENOENT) return aside;
  }
  return std::nullopt;
}

enum class Duplicate { kRemoved, kSameFile, kDifferent, kFailed };

// `other` held the same bytes as `source`; deletes the source only when
// `other` is proven to be another file. Inode numbers prove nothing on every
// file system (a FUSE exFAT driver gives two spellings of one name two
// numbers), so the source steps aside first: if `other` is still there with
// the same bytes it is a real second copy; if it went with the source, it
// was the source under another spelling and the source comes back.
Duplicate remove_if_duplicate(const fs::path& source, const fs::path& other, std::string& error) {
  std::optional<fs::path> aside = free_aside_name(source);
  if (!aside) {
    error = "no free name to set the photo aside";
    return Duplicate::kFailed;
  }
  if (int err = rename_no_replace(source.string(), aside->string()); err != 0) {
    error = std::error_code(err, std::generic_category()).message();
    return Duplicate::kFailed;
  }
  std::error_code ec;
  const bool other_remains = fs::exists(fs::symlink_status(other, ec));
  if (other_remains && same_bytes(*aside, other)) {
    if (fs::remove(*aside, ec)) return Duplicate::kRemoved;
  }
  if (int err = rename_no_replace(aside->string(), source.string()); err != 0) {
    error = std::error_code(err, std::generic_category()).message() + ", photo kept as " + aside->string();
    return Duplicate::kFailed;
  }
  return other_remains ? Duplicate::kDifferent : Duplicate::kSameFile;
}

enum class Outcome { kMoved, kDuplicateRemoved, kAlreadyThere, kDifferentThere, kFailed };

// Moves one photo to `candidate` unless a different file is there.
Outcome place_as(const fs::path& source, const fs::path& candidate, std::string& error) {
  for (;;) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) {
      if (fs::equivalent(source, candidate, ec)) return Outcome::kAlreadyThere;
      if (!same_bytes(source, candidate)) return Outcome::kDifferentThere;
      switch (remove_if_duplicate(source, candidate, error)) {
        case Duplicate::kRemoved: return Outcome::kDuplicateRemoved;
        case Duplicate::kSameFile: return Outcome::kAlreadyThere;
        case Duplicate::kFailed: return Outcome::kFailed;
        case Duplicate::kDifferent: return Outcome::kDifferentThere;
      }
    }
    ec = move_file_no_replace(source.string(), candidate.string());
    if (ec == std::errc::file_exists) continue;  // someone else took it in between: look at it again
    if (!ec) return Outcome::kMoved;
    error = ec.message();
    return Outcome::kFailed;
  }
}

// Moves one photo to `root`/`name` or, when a different file is there, to
// the next free numbered name. Sets `error` on failure.
Placement place_photo(const fs::path& source, const fs::path& root, const fs::path& name, std::string& error,
                      fs::path& placed_at, ListedCopies& listed) {
  const fs::path destination = root / name;
  Outcome outcome = Outcome::kFailed;
  const auto placed = first_numbered_name(destination.string(), Numbering{}, [&](const std::string& candidate) {
    outcome = place_as(source, candidate, error);
    if (outcome == Outcome::kDifferentThere && candidate == destination.string()) {
      name_if_damaged(source, root, name, listed);
    }
    return outcome != Outcome::kDifferentThere;
  });
  if (!placed) {
    error = "no free name";
    return Placement::kFailed;
  }
  switch (outcome) {
    case Outcome::kDuplicateRemoved:
      logger.varnick_debug("CORE", "EXIF 整理: 目的地已有相同檔案，移除重複的 " + source.filename().string());
      break;
    case Outcome::kMoved:
      if (*placed != destination.string()) {
        logger.warning("目的地已有不同內容的同名檔案: " + destination.string() + "，照片改存為 " + *placed);
      }
      break;
    case Outcome::kAlreadyThere:
      return Placement::kAlreadyThere;
    default:
      return Placement::kFailed;
  }
  placed_at = *placed;
  return Placement::kMoved;
}

// Top-down walk in the order of the file system. Returns false on a stop.
bool walk(const fs::path& folder, const fs::path& source_root, const fs::path& working_folder,
          const std::string& folder_date, const std::string& suffix, const std::vector<std::string>& raw_extensions,
          const std::atomic<bool>* stop_event, Counters& counters, Moves* moves, const std::set<std::string>* only,
          ListedCopies& listed) {
  const Listing listing = list_folder(folder);
  for (const fs::path& file : listing.files) {
    if (stop_event && stop_event->load()) {
      logger.warning("EXIF 整理已中止");
      return false;
    }
    const std::string filename = file.filename().string();
    if (filename.rfind('.', 0) == 0 || is_kept_copy_name(filename)) continue;
    if (only && !only->count(file.lexically_normal().string())) continue;
    ++counters.total;
    const std::optional<std::string> exif_date = get_exif_date(file.string(), raw_extensions);
    logger.varnick_debug("CORE", "抓取 " + filename + " 的 EXIF 日期為: " + exif_date.value_or("無"));
    std::string destination_date;
    if (!exif_date) {
      destination_date = "NA";
      ++counters.without_date;
    } else if (*exif_date == folder_date) {
      ++counters.unchanged;
      continue;
    } else {
      destination_date = *exif_date;
    }
    const std::string new_folder_name = destination_date + suffix;
    const fs::path destination_root = working_folder / new_folder_name;
    const fs::path name = file.lexically_relative(source_root);
    fs::create_directories((destination_root / name).parent_path());
    std::string error;
    fs::path placed_at;
    switch (place_photo(file, destination_root, name, error, placed_at, listed)) {
      case Placement::kMoved:
        ++counters.moved;
        if (moves) (*moves)[file.string()] = placed_at.string();
        logger.varnick_debug("CORE", "EXIF Move: " + filename + " → " + new_folder_name + "/");
        break;
      case Placement::kAlreadyThere:  // the destination folder is this folder, spelt otherwise
        ++counters.unchanged;
        break;
      case Placement::kFailed:
        logger.error("移動失敗: " + filename + " → " + error);
        break;
    }
  }
  for (const fs::path& sub : listing.folders) {
    if (!walk(sub, source_root, working_folder, folder_date, suffix, raw_extensions, stop_event, counters, moves,
              only, listed))
      return false;
  }
  return true;
}

void cleanup(const fs::path& folder, bool is_root) {
  Listing listing;
  try {
    listing = list_folder(folder);
  } catch (const fs::filesystem_error&) {
    return;
  }
  for (const fs::path& sub : listing.folders) cleanup(sub, false);
  if (!is_root && listing.files.empty() && listing.folders.empty()) {
    std::error_code ignored;
    fs::remove(folder, ignored);
  }
}

}  // namespace

std::optional<std::string> get_exif_date(const std::string& file_path,
                                         const std::vector<std::string>& raw_extensions) {
  try {
    if (auto date = ExifManager::get_camera_info(file_path, "capture_date", raw_extensions)) {
      return ExifManager::format_date_string(*date);
    }
  } catch (const std::exception& e) {
    logger.varnick_debug("CORE",
                         "EXIF read error for " + fs::path(file_path).filename().string() + ": " + e.what());
  }
  return std::nullopt;
}

void organize_folder_by_exif(const std::string& source_dir, const std::string& working_folder,
                             const std::string& suffix, const std::vector<std::string>& raw_extensions,
                             const std::atomic<bool>* stop_event, Moves* moves, const std::set<std::string>* only) {
  std::error_code ec;
  if (!fs::is_directory(source_dir, ec)) return;
  fs::path source_root(source_dir);
  if (!source_root.has_filename()) source_root = source_root.parent_path();  // a trailing "/"
  const std::string folder_name = source_root.filename().string();
  const std::string folder_date = replace_all(folder_name, suffix, "");
  Counters counters;
  ListedCopies listed(working_folder);  // the photos' manifests, read only if a damage check needs them
  logger.info("📂 開始 EXIF 整理: " + folder_name);
  if (!walk(source_root, source_root, fs::path(working_folder), folder_date, suffix, raw_extensions, stop_event,
            counters, moves, only, listed))
    return;
  _cleanup_empty_dirs(source_dir);
  logger.success("✅ EXIF 整理完成: " + folder_name + " (共 " + std::to_string(counters.total) + " 檔, 移動 " +
                 std::to_string(counters.moved) + ", 無 EXIF " + std::to_string(counters.without_date) +
                 ", 不動 " + std::to_string(counters.unchanged) + ")");
}

void _cleanup_empty_dirs(const std::string& root_dir) { cleanup(fs::path(root_dir), true); }

}  // namespace quorvel
