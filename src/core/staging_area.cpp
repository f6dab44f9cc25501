#include "core/staging_area.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "core/file_move.h"
#include "core/transfer_plan.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const std::string kPrefix = ".quorvel-incoming-";
constexpr int kMostNumberedNames = 10000;

std::mutex areas_mutex;           // guards active_areas
std::set<std::string> active_areas;  // staging folders of running transfers

// Without a no-replace rename (FUSE exFAT) a name is checked, then taken:
// two transfers placing into one folder must not do that at the same time.
std::mutex place_mutex;

void remove_abandoned_areas(const fs::path& target_root) {
  std::error_code ec;
  for (fs::directory_iterator it(target_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.rfind(kPrefix, 0) != 0 || !it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (active_areas.count(it->path().string())) continue;
    std::error_code remove_error;
    fs::remove_all(it->path(), remove_error);
  }
}

}  // namespace

StagingArea::StagingArea(const std::string& target_root) : target_root_(target_root) {
  fs::create_directories(target_root);
  std::lock_guard<std::mutex> guard(areas_mutex);
  remove_abandoned_areas(target_root);
  std::string pattern = (fs::path(target_root) / (kPrefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  path_ = pattern;
  active_areas.insert(path_);
}

StagingArea::~StagingArea() {
  std::lock_guard<std::mutex> guard(areas_mutex);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  active_areas.erase(path_);
}

std::string StagingArea::staged(const std::string& relative) const { return (fs::path(path_) / relative).string(); }

std::optional<StagingArea::Placed> StagingArea::place(const std::string& relative, const std::string& preferred,
                                                      std::string& error) {
  const std::string copy = staged(relative);
  std::lock_guard<std::mutex> guard(place_mutex);
  for (int n = 0; n < kMostNumberedNames; ++n) {
    const std::string name = n == 0 ? preferred : numbered_name(preferred, n);
    const fs::path destination = fs::path(target_root_) / name;
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    const int err = rename_no_replace(copy, destination.string());
    if (err == 0) return Placed{name, false};
    if (err != EEXIST) {
      error = std::error_code(err, std::generic_category()).message();
      return std::nullopt;
    }
    // Taken since the plan, by another transfer into this folder: the same
    // photo needs no second copy, a different one a free name.
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same_bytes(copy, destination.string())) {
      fs::remove(copy, ec);
      return Placed{name, true};
    }
  }
  error = "no free name";
  return std::nullopt;
}

}  // namespace quorvel
