// Card identity: the serial from SN.txt, or one generated from the card's
// photos and written to it (remembered instead where it cannot be written).
// Part of VolumeManager.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "utils/card_serial.h"
#include "utils/exif_manager.h"
#include "utils/generated_serials.h"
#include "utils/hardware_manager.h"
#include "utils/logger.h"
#include "utils/media_walk.h"
#include "utils/serial_file.h"
#include "utils/volume_manager.h"

namespace quorvel {

namespace {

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

SDCard identified_by_file(SDCard card, const std::string& serial) {
  card.sn = serial;
  card.date = date_key(serial.substr(0, serial.find('_')));
  if (card.date) logger.varnick_debug("CORE", "從 SN.txt 解析到日期：" + *card.date);
  card.has_media = true;
  return card;
}

void warn_read_only(const std::string& mount_point) {
  logger.warning("警告：SD 卡 '" + mount_point + "' 是唯讀狀態，無法寫入 SN.txt。");
}

// A new serial before its number is settled.
struct DraftSerial {
  std::string prefix;  // date_time_model_
  GeneratedSerial generated;
};

// The card's date (today's, with a warning, when no photo gave one) and
// the serial's first three fields.
DraftSerial draft_from(const WalkResult& walk, double size_gb) {
  std::optional<std::string> date =
      walk.capture ? ExifManager::format_date_string(*walk.capture) : std::nullopt;
  if (!date) {
    logger.warning("警告：未找到有效 EXIF 日期，使用當前日期。");
    date = today_key();
  } else {
    logger.varnick_debug("CORE", "從 EXIF 解析到日期：" + *date);
  }
  DraftSerial draft;
  draft.prefix = serial_prefix(walk.capture, *date, walk.model);
  draft.generated.date = *date;
  draft.generated.model = walk.model;
  draft.generated.size_gb = size_gb;
  draft.generated.first_media = walk.first_media.value_or(MediaFile{});
  return draft;
}

// Written to the card with a drawn number. Where SN.txt cannot be written,
// the number comes from the card itself and the serial is remembered, so
// every scan, and every start of the program, gives the card the same one.
GeneratedSerial store_new_serial(DraftSerial draft, const std::string& mount_point,
                                 const std::string& sn_path) {
  GeneratedSerial& g = draft.generated;
  if (access(mount_point.c_str(), W_OK) == 0) {
    g.serial = draft.prefix + std::to_string(random_0_to_99());
    if (VolumeManager::_write_sn(sn_path, g.serial)) {
      logger.info("已生成並寫入 SN.txt: " + g.serial);
      return g;
    }
  } else {
    warn_read_only(mount_point);
  }
  g.serial = draft.prefix + std::to_string(number_from_card(g.size_gb, g.first_media));
  remember_generated_serial(mount_point, g);
  return g;
}

// A remembered serial goes onto the card once it can take it (the lock
// switch moved), so the backups made before keep their folder.
void store_remembered_serial(const GeneratedSerial& g, const std::string& mount_point,
                             const std::string& sn_path) {
  if (access(mount_point.c_str(), W_OK) != 0) {
    warn_read_only(mount_point);
    return;
  }
  if (VolumeManager::_write_sn(sn_path, g.serial)) {
    logger.info("已生成並寫入 SN.txt: " + g.serial);
    forget_generated_serial(mount_point);
  }
}

// A card without SN.txt: walked for media and sampled for its serial,
// unless a serial is remembered for it.
SDCard identified_anew(SDCard card, const std::string& sn_path) {
  const std::string& mount_point = card.mount_point;
  std::optional<GeneratedSerial> generated = recall_generated_serial(mount_point, card.size_gb);
  if (generated) {
    store_remembered_serial(*generated, mount_point, sn_path);
  } else {
    const std::string name = last_component(mount_point);
    logger.varnick_debug("CORE", "正在掃描 '" + name + "' 的內容...");
    WalkResult walk = MediaWalk().run(mount_point);
    if (!walk.has_media) {
      logger.warning("警告：在 '" + name + "' 中未找到任何照片或影片，跳過此卡。");
      return card;
    }
    generated = store_new_serial(draft_from(walk, card.size_gb), mount_point, sn_path);
  }
  card.sn = generated->serial;
  card.date = generated->date;
  card.model = generated->model;
  card.has_media = true;
  return card;
}

}  // namespace

std::optional<SDCard> VolumeManager::_build_card(const std::string& mount_point,
                                                 const std::string& volume_name, double size_gb) {
  auto lock = card_lock(mount_point);
  std::lock_guard<std::mutex> building(*lock);

  SDCard card;
  card.mount_point = mount_point;
  card.volume_name = volume_name;
  card.size_gb = size_gb;
  card.conn_info = HardwareManager::get_connection_info(mount_point);
  card.port_id = HardwareManager::get_port_id(mount_point);

  const std::string sn_path = (std::filesystem::path(mount_point) / "SN.txt").string();
  SerialFile file = read_serial_file(sn_path);
  switch (file.state) {
    case SerialFile::State::kUnreadable:
      // One unreadable card must not hide the others; and its SN.txt, which
      // names the folder of its earlier backups, is never replaced.
      logger.error("讀取 SN.txt 失敗，略過此卡 (" + mount_point + "): " + file.error);
      return std::nullopt;
    case SerialFile::State::kRead:
      return identified_by_file(std::move(card), file.serial);
    case SerialFile::State::kMissing:
      break;
  }
  return identified_anew(std::move(card), sn_path);
}

void VolumeManager::_forget_generated_serials() { forget_all_generated_serials(); }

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
