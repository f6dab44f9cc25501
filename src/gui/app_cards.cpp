// The main window's card list: the auto-refresh, one scan, the render with
// the removal of finished rows whose card is gone, and the single eject.
// Scans and ejects run on background threads; the list is rendered on the
// UI thread.

#include <filesystem>

#include "config/config.h"
#include "gui/app.h"
#include "utils/volume_manager.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {
// How soon a rescan that met a scan under way tries again.
constexpr int kRescanRetryMs = 250;
}  // namespace

void App::arm_auto_refresh(int ms) {
  after_if_alive(ms, [this] { _auto_refresh_sd(); });
}

void App::_auto_refresh_sd() {
  if (!controller_.is_running() && !is_scanning_.load()) {
    note_backup_folders();
    run_in_background([this] { _scan_sd(); });
  }
  // A working folder made since (in a file manager, or by Start) loses the
  // line that says it is not there.
  if (config_panel_->shows_missing_folder()) _update_hardware_spec();
  arm_auto_refresh(config.UI_CONSTANTS.POLL_INTERVAL_SD_IDLE);
}

bool App::_scan_sd() {
  if (is_scanning_.exchange(true)) return false;
  try {
    std::vector<SDCard> cards = VolumeManager::get_all_cards(backup_folders());
    std::set<std::string> mount_points;
    for (const SDCard& card : cards) mount_points.insert(card.mount_point);
    if (mount_points != last_cards_) {
      logger.info("[系統] 偵測到 SD 卡變更 (目前: " + std::to_string(cards.size()) + ")");
      last_cards_ = std::move(mount_points);
    }
    post_if_alive([this, cards = std::move(cards)] { _render_sd(cards); });
  } catch (const std::exception& e) {
    logger.error(std::string("SD Scan Error: ") + e.what());
  }
  is_scanning_.store(false);
  return true;
}

void App::_render_sd(const std::vector<SDCard>& cards) {
  shown_cards_ = cards;
  sd_card_panel_->render_cards(cards);
  std::set<std::string> card_ids;
  for (const SDCard& card : cards) card_ids.insert(fs::path(card.mount_point).filename().string());
  for (auto it = task_widgets_.begin(); it != task_widgets_.end();) {
    if (it->second->status() == "done" && !card_ids.count(it->first)) {
      it->second->destroy();
      it = task_widgets_.erase(it);
    } else {
      ++it;
    }
  }
}

void App::_eject_one(const std::string& mount_point) {
  run_in_background([this, mount_point] {
    VolumeManager::eject(mount_point);
    post_if_alive([this] { arm_rescan(config.UI_CONSTANTS.POLL_INTERVAL_EJECT); });
  });
}

void App::arm_rescan(int ms) {
  after_if_alive(ms, [this] { rescan_now(); });
}

void App::rescan_now() {
  // A scan under way may have listed the card before it went: look again
  // once it is done.
  if (is_scanning_.load()) {
    arm_rescan(kRescanRetryMs);
    return;
  }
  note_backup_folders();
  run_in_background([this] { _scan_sd(); });
}

}  // namespace quorvel
