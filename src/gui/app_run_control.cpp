// The main window's run control: start with its checks, stop, eject all,
// the folder choosers, the working folder's connection, the close
// confirmation. Decisions are taken here on the UI thread; the slow work
// (the stop, scans, ejects, lookups) runs on background threads.

#include <filesystem>

#include "config/config.h"
#include "gui/app.h"
#include "utils/hardware_manager.h"
#include "utils/volume_manager.h"

namespace quorvel {

namespace fs = std::filesystem;

void App::warn_path(const std::string& text) {
  interp_.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", "路徑錯誤",
                "-message", text});
}

void App::_on_start() {
  const std::optional<std::string> work = checked_working_folder();
  if (!work) return;
  const std::optional<std::string> nas = checked_nas_folder();
  if (!nas || !folders_off_cards(*work, *nas)) return;
  const bool dng = config_panel_->get_dng_enabled();
  if (dng && !dng_converter_ready()) return;
  // Refused (its warning is on the bus): a run, or a stopped run still
  // draining, goes on. Its log and rows stay as they are.
  // Cards are listed but every one is unticked: nothing to back up.
  if (!sd_card_panel_->rows().empty() && sd_card_panel_->unticked_cards().size() == sd_card_panel_->rows().size()) {
    interp_.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", "未選擇記憶卡",
                  "-message", "未選擇任何記憶卡"});
    return;
  }
  RunSettings settings = RunSettings::from_config(*work, *nas, dng);
  if (!placement_usable(settings)) return;
  settings.unticked_cards = sd_card_panel_->unticked_cards();
  // Events of its own: a late record of the run before is then told apart.
  QueuedRunEvents& events = runs_events_.emplace_back(run_records_, runs_events_.back().run() + 1);
  if (!controller_.start_backup(std::move(settings), events)) {
    runs_events_.pop_back();  // never handed on
    return;
  }
  running_state_ = true;
  action_panel_->set_state(true);
  hide_report_button();
  log_panel_->clear();
  _clear_tasks();
  _log("====== 開始備份 ======", "INFO");
}

void App::_on_stop() {
  // A click as the run ends, after its end was decided, stops nothing: its
  // rows finish as the run tells them.
  if (!controller_.claim_stop()) {
    _log("備份已完成，無需停止", "INFO");
    return;
  }
  tk::Button& stop = action_panel_->btn_stop();
  stop.set_enabled(false);
  stop.set_text("停止中...");
  _log("!!! 正在停止 !!!", "WARNING");
  for (auto& [id, row] : task_widgets_)
    if (row->status() == "active") row->cancel();
  run_in_background([this] {
    controller_.stop_backup();
    post_if_alive([this] { action_panel_->btn_stop().set_text("■ 停止"); });
  });
}

void App::_on_eject_all() {
  if (controller_.is_running()) {
    _log("備份中，請先停止。", "WARNING");
    return;
  }
  _batch_eject();
}

void App::_batch_eject() {
  // A second press while the first is still ejecting would eject again.
  if (ejecting_all_.exchange(true)) return;
  note_backup_folders();
  run_in_background([this] {
    // A backup disk is never among them.
    const std::vector<SDCard> cards = VolumeManager::get_all_cards(backup_folders());
    if (cards.empty()) {
      post_if_alive([this] { _log("無可退出的卡片", "INFO"); });
    }
    for (const SDCard& card : cards) {
      post_if_alive(
          [this, mount_point = card.mount_point] { _log("正在退出 " + mount_point + "...", "INFO"); });
      VolumeManager::eject(card.mount_point);
    }
    ejecting_all_.store(false);
    if (!cards.empty()) post_if_alive([this] { arm_rescan(config.UI_CONSTANTS.POLL_INTERVAL_BATCH_EJECT); });
  });
}

std::optional<std::string> App::choose_folder(const std::string& title, const std::string& current) {
  std::vector<tk::Obj> words{"tk_chooseDirectory", "-parent", ".", "-mustexist", 1, "-title", title};
  std::error_code error;
  if (!current.empty() && fs::is_directory(fs::path(current), error)) {
    words.emplace_back("-initialdir");
    words.emplace_back(current);
  }
  std::string chosen = interp_.call(words);
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

void App::_browse_work() {
  if (auto chosen = choose_folder("選擇工作目錄", config_panel_->get_work_path())) {
    config_panel_->entry_work().set(*chosen);
    _update_hardware_spec();
  }
}

void App::_browse_nas() {
  if (auto chosen = choose_folder("選擇 NAS 路徑", config_panel_->get_nas_path()))
    config_panel_->entry_nas().set(*chosen);
}

void App::_update_hardware_spec() {
  const std::string work = config_panel_->get_work_path();
  const uint64_t request = ++connection_request_;
  if (work.empty()) {
    config_panel_->update_connection_info("");
    return;
  }
  run_in_background([this, work, request] {
    std::string info = HardwareManager::get_connection_info(work);
    post_if_alive([this, info = std::move(info), request] {
      // An answer for a folder typed before the latest one is not shown.
      if (request == connection_request_) config_panel_->update_connection_info(info);
    });
  });
}

bool App::confirm_close_during_run() {
  if (!controller_.is_running()) return true;
  // The close button pressed again while the question is open.
  if (close_dialog_open_) return false;
  close_dialog_open_ = true;
  std::string answer;
  try {
    answer = interp_.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "yesno", "-title",
                           "確認離開", "-message", "備份任務正在進行中！\n確定要中斷所有操作並離開程式嗎？"});
  } catch (...) {
    close_dialog_open_ = false;
    throw;
  }
  close_dialog_open_ = false;
  if (answer != "yes") return false;
  controller_.stop_backup();
  return true;
}

}  // namespace quorvel
