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

#include "platform/disk_source.h"
#include "utils/card_notices.h"
#include "utils/card_root.h"
#include "utils/card_serial.h"
#include "utils/exif_manager.h"
#include "utils/generated_serials.h"
#include "utils/hardware_manager.h"
#include "utils/logger.h"
#include "utils/media_walk.h"
#include "utils/serial_file.h"
#include "utils/serial_write.h"
#include "utils/tool_errors.h"
#include "utils/unique_fd.h"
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
  if (card.date && CardNotices::first_time(card.mount_point, "sn-date " + serial)) {
    logger.varnick_debug("CORE", "從 SN.txt 解析到日期：" + *card.date);
  }
  card.has_media = true;
  return card;
}

// Once per inserted card: the scan meets it every few seconds.
void warn_read_only(const std::string& mount_point, const CardRoot& root) {
  if (!CardNotices::first_time(mount_point, "read-only")) return;
  const int why = root.write_refusal();
  if (why == EROFS) {
    logger.warning("警告：SD 卡 '" + mount_point + "' 是唯讀狀態（防寫開關已開啟或以唯讀方式掛載），無法寫入 SN.txt。");
  } else if (why == EACCES || why == EPERM) {
    logger.warning("警告：沒有寫入 SD 卡 '" + mount_point + "' 的權限，無法寫入 SN.txt。");
  } else {
    logger.warning("警告：SD 卡 '" + mount_point + "' 無法寫入 (" + std::strerror(why) + ")，無法寫入 SN.txt。");
  }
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

// The volume's own identity where the disk source gives one (a file
// system's UUID, which FAT and exFAT take from the volume serial), or "".
std::string volume_uuid(const std::string& mount_point) {
  auto device = disk_source().device_of_path(mount_point);
  auto uuid = device ? disk_source().volume_uuid(*device) : std::nullopt;
  return uuid.value_or("");
}

// Why a card is not identified this scan; the next scan sees what is there then.
constexpr const char* kSerialAppeared = "SN.txt appeared during the scan";

std::string card_changed(const CardRoot& root) {
  return root.is_open() ? "the card was pulled or replaced during the scan" : root.error();
}

// Written to the card with a drawn number. Where SN.txt cannot be written,
// the number comes from the card itself and the serial is remembered, so
// every scan, and every start of the program, gives the card the same one.
// Absent, with why_not set, when the card at the mount point is no longer
// the one walked, or SN.txt appeared meanwhile: an existing SN.txt names the
// folder of the card's earlier backups and is never replaced.
std::optional<GeneratedSerial> store_new_serial(DraftSerial draft, const CardRoot& root,
                                                const std::string& mount_point, std::string* why_not) {
  GeneratedSerial& g = draft.generated;
  if (!root.still_mounted()) {
    *why_not = card_changed(root);
    return std::nullopt;
  }
  if (root.writable()) {
    g.serial = draft.prefix + std::to_string(random_0_to_99());
    switch (write_serial_at(root.fd(), "SN.txt", g.serial, /*replace=*/false, 3)) {
      case SerialWrite::kWritten:
        logger.info("已生成並寫入 SN.txt: " + g.serial);
        return g;
      case SerialWrite::kExists:
        *why_not = kSerialAppeared;
        return std::nullopt;
      case SerialWrite::kFailed:
        break;
    }
  } else {
    warn_read_only(mount_point, root);
  }
  g.serial =
      draft.prefix + std::to_string(number_from_card(g.size_gb, volume_uuid(mount_point), g.first_media));
  // A write that failed because the card was pulled must leave nothing
  // remembered for the empty folder.
  if (!root.still_mounted()) {
    *why_not = card_changed(root);
    return std::nullopt;
  }
  remember_generated_serial(mount_point, g);
  return g;
}

// A remembered serial goes onto the card once it can take it (the lock
// switch moved), so the backups made before keep their folder. False, with
// why_not set, as for a new serial.
bool store_remembered_serial(const GeneratedSerial& g, const CardRoot& root, const std::string& mount_point,
                             std::string* why_not) {
  if (!root.still_mounted()) {
    *why_not = card_changed(root);
    return false;
  }
  if (!root.writable()) {
    warn_read_only(mount_point, root);
    return true;
  }
  switch (write_serial_at(root.fd(), "SN.txt", g.serial, /*replace=*/false, 3)) {
    case SerialWrite::kWritten:
      logger.info("已生成並寫入 SN.txt: " + g.serial);
      forget_generated_serial(mount_point);
      return true;
    case SerialWrite::kExists:
      *why_not = kSerialAppeared;
      return false;
    case SerialWrite::kFailed:
      return true;
  }
  return true;
}

std::optional<SDCard> not_identified(const std::string& mount_point, const std::string& why) {
  logger.error("無法識別此卡，略過 (" + mount_point + "): " + why);
  return std::nullopt;
}

// A card without SN.txt: walked for media and sampled for its serial,
// unless a serial is remembered for it.
std::optional<SDCard> identified_anew(SDCard card, const CardRoot& root, const MediaLists* lists) {
  const std::string& mount_point = card.mount_point;
  std::string why_not;
  std::optional<GeneratedSerial> generated = recall_generated_serial(mount_point, card.size_gb);
  if (generated) {
    if (!store_remembered_serial(*generated, root, mount_point, &why_not)) {
      return not_identified(mount_point, why_not);
    }
  } else {
    const std::string name = last_component(mount_point);
    logger.varnick_debug("CORE", "正在掃描 '" + name + "' 的內容...");
    WalkResult walk = (lists ? MediaWalk(*lists) : MediaWalk()).run(mount_point);
    if (!walk.has_media) {
      if (CardNotices::first_time(mount_point, "no-media")) {
        logger.warning("警告：在 '" + name + "' 中未找到任何照片或影片，跳過此卡。");
      }
      return card;
    }
    generated = store_new_serial(draft_from(walk, card.size_gb), root, mount_point, &why_not);
    if (!generated) return not_identified(mount_point, why_not);
  }
  card.sn = generated->serial;
  card.date = generated->date;
  card.model = generated->model;
  card.has_media = true;
  return card;
}

}  // namespace

std::optional<SDCard> VolumeManager::_build_card(const std::string& mount_point,
                                                 const std::string& volume_name, double size_gb,
                                                 const MediaLists* lists) {
  auto lock = card_lock(mount_point);
  std::lock_guard<std::mutex> building(*lock);

  // Held from here on: whatever is written goes onto this card, and only
  // while the mount point still leads to it. A root that cannot be opened
  // takes no serial; the card is still looked at, as the listing gave it.
  CardRoot root(mount_point);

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
      // Said once while the card stays in: a pulled card's mount that stays
      // behind fails here at every scan.
      if (CardNotices::first_time(mount_point, "unreadable-sn")) {
        log_tool_words("SN.txt", file.error);
        const std::string cause = cause_of_tool_error(file.error);
        logger.error("讀取 SN.txt 失敗，略過此卡 (" + mount_point + "): " + (cause.empty() ? file.error : cause));
      }
      return std::nullopt;
    case SerialFile::State::kRead:
      return identified_by_file(std::move(card), file.serial);
    case SerialFile::State::kMissing:
      break;
  }
  return identified_anew(std::move(card), root, lists);
}

void VolumeManager::_forget_generated_serials() { forget_all_generated_serials(); }

bool VolumeManager::_write_sn(const std::string& file_path, const std::string& content, int max_retries) {
  std::filesystem::path target(file_path);
  std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  const UniqueFd dir_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) {
    const int error = errno;
    // No attempt at the file was made: a folder that cannot be opened stays so.
    logger.warning("無法開啟資料夾，未寫入 SN.txt: " + folder + ": " + strerror(error));
    return false;
  }
  const SerialWrite written =
      write_serial_at(dir_fd.get(), target.filename().string(), content, /*replace=*/true, max_retries);
  return written == SerialWrite::kWritten;
}

}  // namespace quorvel
