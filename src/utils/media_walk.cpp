#include "utils/media_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "config/config.h"
#include "utils/camera_endings.h"
#include "utils/exif_manager.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

constexpr int kMaxSamples = 10;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with_any(const std::string& s, const std::vector<std::string>& endings) {
  return std::any_of(endings.begin(), endings.end(), [&](const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
  });
}

// A blank model names no camera: the next photo is asked instead.
std::optional<std::string> named(std::optional<std::string> model) {
  if (model && trim_whitespace(*model).empty()) return std::nullopt;
  return model;
}

enum class Kind { kFolder, kFile, kOther };

// What a folder entry is. Some file systems give no type: asked without
// following a link, or a link to a folder would be taken for the folder. A
// link counts as what it points to, but a folder link is never entered.
Kind kind_of(DIR* d, const dirent* e) {
  unsigned char type = e->d_type;
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kOther;
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
  }
  if (type == DT_LNK) {
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return Kind::kOther;
    return Kind::kFile;
  }
  if (type == DT_DIR) return Kind::kFolder;
  return type == DT_REG ? Kind::kFile : Kind::kOther;
}

}  // namespace

MediaLists MediaLists::from_config() {
  return {config.RAW_EXTENSIONS.get(), config.IMAGE_EXTENSIONS.get(), config.VIDEO_EXTENSIONS.get(),
          config.EXCLUDED_ITEMS.get()};
}

MediaWalk::MediaWalk() : MediaWalk(MediaLists::from_config()) {}

MediaWalk::MediaWalk(const MediaLists& lists) : excluded_(lists.excluded), raw_(lists.raw) {
  const auto& raw = lists.raw;
  const auto& image = lists.image;
  const auto& video = lists.video;
  for (const auto* list : {&raw, &image, &video}) {
    for (const auto& e : *list) media_.push_back(lower(e));
  }
  // A card with camera files that no list selects is still a card with
  // media: the run then says what it leaves behind.
  media_.insert(media_.end(), camera_endings().begin(), camera_endings().end());
  for (const auto* list : {&raw, &image}) {
    for (const auto& e : *list) sample_.push_back(lower(e));
  }
}

WalkResult MediaWalk::run(const std::string& root) {
  root_ = root;
  std::vector<std::string> pending{root};
  while (!pending.empty() && !done_) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> subdirs;
    visit(dir, &subdirs);
    // Depth-first in listing order: the first subfolder is entered next.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
  return result_;
}

void MediaWalk::visit(const std::string& dir, std::vector<std::string>* subdirs) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    switch (kind_of(d, e)) {
      case Kind::kFolder:
        if (std::find(excluded_.begin(), excluded_.end(), n) == excluded_.end()) {
          subdirs->push_back(dir + "/" + n);
        }
        break;
      case Kind::kFile:
        files.emplace_back(n);
        break;
      case Kind::kOther:
        break;
    }
  }
  closedir(d);
  for (const auto& name : files) {
    look_at(dir, name);
    if (done_) return;
  }
}

void MediaWalk::look_at(const std::string& dir, const std::string& name) {
  std::string lname = lower(name);
  if (!ends_with_any(lname, media_)) return;
  const std::string path = dir + "/" + name;
  result_.has_media = true;
  if (!result_.first_media) note_first_media(path);
  if (sampled_ < kMaxSamples && ends_with_any(lname, sample_)) {
    ++sampled_;
    auto info = ExifManager::get_model_and_capture_date(path, raw_);
    if (!result_.model) result_.model = named(info.model);
    if (!result_.capture) result_.capture = info.capture_date;
  }
  if (result_.model && result_.capture) done_ = true;
}

void MediaWalk::note_first_media(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  result_.first_media = MediaFile{path.substr(root_.size()), static_cast<long long>(st.st_size),
                                  static_cast<long long>(st.st_mtime)};
}

}  // namespace quorvel
