#include "core/staging_area.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "core/file_move.h"
#include "core/folder_claim.h"
#include "core/transfer_plan.h"
#include "utils/numbered_name.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const std::string kListSuffix = ".list";
constexpr int kMostNumberedNames = 10000;

std::mutex areas_mutex;           // guards active_areas
std::set<std::string> active_areas;  // staging folders of running transfers

// Without a no-replace rename (FUSE exFAT) a name is checked, then taken:
// two transfers placing into one folder must not do that at the same time.
std::mutex place_mutex;

enum class Taken { kPlaced, kSameThere, kByAnother, kFailed };

// Renames the staged `copy` to `destination` unless a file is there; the
// same photo there needs no second copy, and the staged one goes.
Taken take_name(const std::string& copy, const fs::path& destination, std::string& error) {
  const int err = rename_no_replace(copy, destination.string());
  if (err == 0) return Taken::kPlaced;
  if (err != EEXIST) {
    error = std::error_code(err, std::generic_category()).message();
    return Taken::kFailed;
  }
  // Taken since the plan, by another transfer into this folder.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !same_bytes(copy, destination.string())) {
    return Taken::kByAnother;
  }
  std::error_code ec;
  fs::remove(copy, ec);
  return Taken::kSameThere;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A staging folder or list file here that no running transfer owns: ours
// when none of our transfers has it, another program's when its lock is free
// (or it has none: made by an older version). Caller holds areas_mutex.
bool abandoned(const fs::directory_entry& entry, const std::string& target_root) {
  std::string name = entry.path().filename().string();
  std::error_code ec;
  const bool folder = entry.is_directory(ec) && !entry.is_symlink(ec);
  const bool list = entry.is_regular_file(ec) && !entry.is_symlink(ec) && ends_with(name, kListSuffix);
  if (name.rfind(kStagingPrefix, 0) != 0 || !(folder || list)) return false;
  std::string area = entry.path().string();
  if (list) area.resize(area.size() - kListSuffix.size());
  if (active_areas.count(area)) return false;
  const std::string owner = owner_of_staging(name);
  return owner == own_owner_name() || !owner_alive(owner, target_root);
}

void remove_abandoned_areas(const fs::path& target_root) {
  std::error_code ec;
  for (fs::directory_iterator it(target_root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!abandoned(*it, target_root.string())) continue;
    std::error_code remove_error;
    fs::remove_all(it->path(), remove_error);
  }
}

// The file system and inode of a folder; absent when it cannot be reached.
std::optional<std::pair<dev_t, ino_t>> identity_of(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

StagingArea::StagingArea(const std::string& target_root) : target_root_(target_root), held_case_(target_root) {
  fs::create_directories(target_root);
  std::lock_guard<std::mutex> guard(areas_mutex);
  remove_abandoned_areas(target_root);
  // Written down before it exists, so a kill cannot leave one nobody knows of.
  note_staging_target(target_root);
  std::string pattern = (fs::path(target_root) / (kStagingPrefix + own_owner_name() + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  path_ = pattern;
  root_identity_ = identity_of(target_root);
  active_areas.insert(path_);
}

StagingArea::~StagingArea() {
  std::lock_guard<std::mutex> guard(areas_mutex);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  fs::remove(list_path(), ignored);
  active_areas.erase(path_);
}

std::string StagingArea::list_path() const { return path_ + kListSuffix; }

std::string StagingArea::staged(const std::string& relative) const { return (fs::path(path_) / relative).string(); }

std::optional<StagingArea::Placed> StagingArea::place(const std::string& relative, const std::string& preferred,
                                                      std::string& error) {
  const std::string copy = staged(relative);
  // A target whose disk dropped off leaves its mount folder behind, empty:
  // nothing may be made there.
  if (identity_of(target_root_) != root_identity_) {
    error = "目標資料夾已無法存取";
    return std::nullopt;
  }
  std::lock_guard<std::mutex> guard(place_mutex);
  const fs::path wanted(preferred);
  const std::string spelt =
      wanted.has_parent_path() ? (fs::path(held_case_.spell(wanted.parent_path().string())) / wanted.filename()).string()
                               : preferred;
  std::optional<Taken> taken;
  const auto name = first_numbered_name(spelt, Numbering{.most = kMostNumberedNames}, [&](const std::string& name) {
    const fs::path destination = fs::path(target_root_) / name;
    std::error_code ec;
    if (fs::create_directories(destination.parent_path(), ec)) held_case_.forget();
    if (ec) {  // a full disk has no room for a folder either
      error = ec.message();
      taken = Taken::kFailed;
    } else {
      taken = take_name(copy, destination, error);
    }
    return taken != Taken::kByAnother;
  });
  if (!name) error = "no free name";
  if (!name || taken == Taken::kFailed) return std::nullopt;
  return Placed{*name, taken == Taken::kSameThere};
}

}  // namespace quorvel
