// Card identity: the serial from SN.txt, or one generated from the card's
// photos and written to it. Part of VolumeManager.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "config/config.h"
#include "utils/exif_manager.h"
#include "utils/hardware_manager.h"
#include "utils/logger.h"
#include "utils/volume_manager.h"

namespace quorvel {

namespace {

const char* const kBlanks = " \t\r\n\v\f";

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool ends_with_any(const std::string& s, const std::vector<std::string>& endings) {
  for (const auto& e : endings) {
    if (ends_with(s, e)) return true;
  }
  return false;
}

bool valid_utf8(const std::string& s) {
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80)
      n = 0;
    else if ((c >> 5) == 0x6)
      n = 1;
    else if ((c >> 4) == 0xe)
      n = 2;
    else if ((c >> 3) == 0x1e)
      n = 3;
    else
      return false;
    if (i + n >= s.size() && n > 0) return false;
    uint32_t cp = n == 0 ? c : c & (0x3fu >> n);
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// Reads the whole file; absent with *error set on an I/O error.
std::optional<std::string> read_whole(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return std::nullopt;
  }
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

// "20260212" of a text that is exactly eight digits forming a real date.
std::optional<std::string> date_key(const std::string& candidate) {
  if (candidate.size() != 8) return std::nullopt;
  for (char c : candidate) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return ExifManager::format_date_string(candidate);
}

std::string today_key() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

int random_0_to_99() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 99)(engine);
}

std::string last_component(const std::string& mount_point) {
  std::filesystem::path p(mount_point);
  std::string name = p.filename().string();
  return name.empty() ? p.parent_path().filename().string() : name;
}

// One lock per mount point, so two scans never build the same card at once.
std::shared_ptr<std::mutex> card_lock(const std::string& mount_point) {
  static std::mutex registry_lock;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;  // guarded by registry_lock
  std::lock_guard<std::mutex> guard(registry_lock);
  for (auto it = locks.begin(); it != locks.end();) {
    it = it->second.expired() ? locks.erase(it) : std::next(it);
  }
  auto& slot = locks[mount_point];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

struct WalkResult {
  bool has_media = false;
  std::optional<std::string> model;
  std::optional<std::string> capture;
};

// Top-down walk: a folder's files before its subfolders; excluded folder
// names are never entered; links to folders are not followed; unreadable
// folders are passed over. Ends as soon as model and capture text are known.
class MediaWalk {
 public:
  MediaWalk() {
    const auto raw = config.RAW_EXTENSIONS.get();
    const auto image = config.IMAGE_EXTENSIONS.get();
    const auto video = config.VIDEO_EXTENSIONS.get();
    for (const auto* list : {&raw, &image, &video}) {
      for (const auto& e : *list) media_.push_back(lower(e));
    }
    for (const auto* list : {&raw, &image}) {
      for (const auto& e : *list) sample_.push_back(lower(e));
    }
    excluded_ = config.EXCLUDED_ITEMS.get();
  }

  WalkResult run(const std::string& root) {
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

 private:
  void visit(const std::string& dir, std::vector<std::string>* subdirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        // Some file systems give no type: ask without following a link, or
        // a link to a folder would be taken for the folder and entered.
        struct stat st;
        if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_LNK) {
        // A link counts as what it points to, but a folder link is never entered.
        struct stat st;
        if (fstatat(dirfd(d), n, &st, 0) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        type = DT_REG;
      }
      if (type == DT_DIR) {
        if (std::find(excluded_.begin(), excluded_.end(), n) == excluded_.end()) {
          subdirs->push_back(dir + "/" + n);
        }
      } else {
        files.emplace_back(n);
      }
    }
    closedir(d);
    for (const auto& name : files) {
      look_at(dir, name);
      if (done_) return;
    }
  }

  void look_at(const std::string& dir, const std::string& name) {
    std::string lname = lower(name);
    if (!ends_with_any(lname, media_)) return;
    result_.has_media = true;
    if (sampled_ < 10 && ends_with_any(lname, sample_)) {
      ++sampled_;
      std::string path = dir + "/" + name;
      if (!result_.model) result_.model = non_empty(ExifManager::get_camera_info(path, "model"));
      if (!result_.capture) result_.capture = non_empty(ExifManager::get_camera_info(path, "capture_date"));
    }
    if (result_.model && result_.capture) done_ = true;
  }

  static std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
  }

  std::vector<std::string> media_;
  std::vector<std::string> sample_;
  std::vector<std::string> excluded_;
  int sampled_ = 0;
  bool done_ = false;
  WalkResult result_;
};

}  // namespace

std::optional<SDCard> VolumeManager::_build_card(const std::string& mount_point,
                                                 const std::string& volume_name, double size_gb) {
  auto lock = card_lock(mount_point);
  std::lock_guard<std::mutex> building(*lock);

  const std::string sn_path = (std::filesystem::path(mount_point) / "SN.txt").string();
  SDCard card;
  card.mount_point = mount_point;
  card.volume_name = volume_name;
  card.size_gb = size_gb;
  card.conn_info = HardwareManager::get_connection_info(mount_point);
  card.port_id = HardwareManager::get_port_id(mount_point);

  if (access(sn_path.c_str(), F_OK) == 0 && access(sn_path.c_str(), R_OK) == 0) {
    std::string error;
    auto content = read_whole(sn_path, &error);
    if (content && !valid_utf8(*content)) error = "not valid UTF-8 text";
    if (!content || !error.empty()) {
      // One unreadable card must not hide the others.
      logger.error("讀取 SN.txt 失敗，略過此卡 (" + mount_point + "): " + error);
      return std::nullopt;
    }
    card.sn = trim(*content);
    card.date = date_key(card.sn->substr(0, card.sn->find('_')));
    if (card.date) logger.varnick_debug("CORE", "從 SN.txt 解析到日期：" + *card.date);
    card.has_media = true;
    return card;
  }

  const std::string name = last_component(mount_point);
  logger.varnick_debug("CORE", "正在掃描 '" + name + "' 的內容...");
  WalkResult walk = MediaWalk().run(mount_point);
  if (!walk.has_media) {
    logger.warning("警告：在 '" + name + "' 中未找到任何照片或影片，跳過此卡。");
    return card;
  }

  std::optional<std::string> date =
      walk.capture ? ExifManager::format_date_string(*walk.capture) : std::nullopt;
  if (!date) {
    logger.warning("警告：未找到有效 EXIF 日期，使用當前日期。");
    date = today_key();
  } else {
    logger.varnick_debug("CORE", "從 EXIF 解析到日期：" + *date);
  }

  std::string model_part;
  if (walk.model && !walk.model->empty()) {
    std::string slug = trim(*walk.model);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    model_part = slug + "_" + std::to_string(random_0_to_99());
  } else {
    model_part = "NA_" + std::to_string(random_0_to_99());
  }

  std::string serial;
  if (walk.capture && !walk.capture->empty()) {
    for (char c : *walk.capture) {
      if (c == ':') continue;
      serial += c == ' ' ? '_' : c;
    }
    serial += "_" + model_part;
  } else {
    serial = *date + "_NA_" + model_part;
  }

  if (access(mount_point.c_str(), W_OK) == 0) {
    if (_write_sn(sn_path, serial)) logger.info("已生成並寫入 SN.txt: " + serial);
  } else {
    logger.warning("警告：SD 卡 '" + mount_point + "' 是唯讀狀態，無法寫入 SN.txt。");
  }

  card.sn = serial;
  card.date = date;
  card.model = walk.model;
  card.has_media = true;
  return card;
}

bool VolumeManager::_write_sn(const std::string& file_path, const std::string& content, int max_retries) {
  namespace fs = std::filesystem;
  fs::path target(file_path);
  fs::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) + ".tmp");
  for (int attempt = 1; attempt <= max_retries; ++attempt) {
    std::string error;
    // A fresh file, never one the card already holds under that name: a
    // link planted there would send the serial anywhere on the computer.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = strerror(errno);
    } else {
      size_t done = 0;
      while (done < content.size() && error.empty()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR) error = strerror(errno);
        if (n > 0) done += static_cast<size_t>(n);
      }
      // On the card before the rename, so the name never points at half a serial.
      if (error.empty() && fsync(fd) != 0) error = strerror(errno);
      if (close(fd) != 0 && error.empty()) error = strerror(errno);
      if (error.empty() && rename(temp.c_str(), target.c_str()) != 0) error = strerror(errno);
    }
    if (error.empty()) return true;
    unlink(temp.c_str());
    logger.warning("Attempt " + std::to_string(attempt) + " failed: " + error);
  }
  return false;
}

}  // namespace quorvel
