// The main window's checks before a run: the working and NAS folders as
// typed (trimmed, "~" expanded, put back into their fields), made or refused
// with a dialog each; no folder on a listed card; a DNG converter that can
// run when DNG is on; a naming pattern, suffixes and ending lists a save
// would take (the settings file may hold others). Each refusal is a dialog and one log line, and nothing
// else changes.

#include <cstdlib>
#include <filesystem>

#include "config/config.h"
#include "gui/app.h"
#include "gui/converter_search.h"
#include "gui/start_checks.h"
#include "utils/backup_volumes.h"
#include "utils/tool_errors.h"

namespace quorvel {

namespace fs = std::filesystem;

void App::refuse_start(const std::string& title, const std::string& text) {
  interp_.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title, "-message",
                text});
  std::string line = text;
  for (char& c : line)
    if (c == '\n') c = ' ';
  _log(line, "ERROR");
}

std::string App::typed_into(tk::Entry& entry) {
  const std::string typed = entry.get();
  const std::string folder = typed_folder(typed, user_home_folder());
  // The user sees the folder the run will use.
  if (folder != typed && !folder.empty()) entry.set(folder);
  return folder;
}

bool App::offer_to_create(const std::string& folder) {
  const std::string answer =
      interp_.call({"tk_messageBox", "-parent", ".", "-icon", "question", "-type", "yesno", "-title", "建立工作目錄",
                    "-message", "工作目錄不存在:\n" + folder + "\n\n要建立這個資料夾嗎？"});
  if (answer != "yes") return false;
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) {
    const std::string cause = cause_of_errno(ec.value());
    refuse_start("路徑錯誤", "無法建立工作目錄:\n" + folder + "\n" + (cause.empty() ? ec.message() : cause));
    return false;
  }
  _update_hardware_spec();
  return true;
}

std::optional<std::string> App::checked_working_folder() {
  const std::string work = typed_into(config_panel_->entry_work());
  FolderCheck check = check_working_folder(work);
  if (check.state == FolderState::kMissingParentThere) {
    // Never made on a card only to be refused there.
    if (!folders_off_cards(work, "")) return std::nullopt;
    if (!offer_to_create(work)) return std::nullopt;
    check = check_working_folder(work);
  }
  switch (check.state) {
    case FolderState::kUsable:
      return work;
    case FolderState::kEmpty:
      warn_path("工作目錄未設定");
      _log("工作目錄未設定", "ERROR");
      break;
    case FolderState::kMissing:
    case FolderState::kMissingParentThere:
      warn_path("工作目錄不存在:\n" + work);
      _log("工作目錄不存在: " + work, "ERROR");
      break;
    case FolderState::kRelative:
      refuse_start("路徑錯誤", "工作目錄必須是完整路徑 (以 / 開頭):\n" + work);
      break;
    case FolderState::kNotAFolder:
      refuse_start("路徑錯誤", "工作目錄不是資料夾:\n" + work);
      break;
    case FolderState::kNotWritable:
      refuse_start("路徑錯誤", "工作目錄無法寫入 (" + check.reason + "):\n" + work);
      break;
  }
  return std::nullopt;
}

std::optional<std::string> App::checked_nas_folder() {
  const std::string nas = typed_into(config_panel_->entry_nas());
  std::error_code ec;
  if (!nas.empty() && !fs::path(nas).is_absolute()) {
    refuse_start("路徑錯誤", "NAS 路徑必須是完整路徑 (以 / 開頭):\n" + nas);
    return std::nullopt;
  }
  if (nas.empty() || fs::is_directory(nas, ec)) return nas;
  refuse_start("路徑錯誤", "NAS 路徑不存在或不是資料夾:\n" + nas);
  return std::nullopt;
}

bool App::folders_off_cards(const std::string& work, const std::string& nas) {
  for (const SDCard& card : shown_cards_) {
    for (const auto& [name, folder] : {std::pair<std::string, std::string>{"工作目錄", work}, {"NAS 路徑", nas}}) {
      if (!folder_is_on_volume(folder, card.mount_point)) continue;
      refuse_start("路徑錯誤", name + "位於記憶卡 [" + card.volume_name + "] 上:\n" + folder +
                                   "\n\n備份會把記憶卡複製到它自己裡面。請選擇備份磁碟上的資料夾。");
      return false;
    }
  }
  return true;
}

bool App::dng_converter_ready() {
  const char* path_variable = std::getenv("PATH");
  auto problem = dng_converter_problem(config.DNG_CONVERTER_PATH.get(), path_variable ? path_variable : "");
  if (!problem) return true;
  refuse_start("DNG 轉換器", *problem);
  return false;
}

bool App::placement_usable(const RunSettings& settings) {
  const std::vector<std::string> problems = settings.placement_problems();
  if (problems.empty()) return true;
  std::string text = "設定無法使用，請在設定視窗中修正：";
  for (const std::string& problem : problems) text += "\n" + problem;
  refuse_start("設定錯誤", text);
  return false;
}

void App::note_backup_folders() {
  const std::string home = user_home_folder();
  std::vector<std::string> folders{typed_folder(config_panel_->get_work_path(), home),
                                   typed_folder(config_panel_->get_nas_path(), home),
                                   typed_folder(config.DEFAULT_WORKING_FOLDER.get(), home)};
  std::lock_guard<std::mutex> lock(backup_folders_mutex_);
  backup_folders_ = std::move(folders);
}

std::vector<std::string> App::backup_folders() const {
  std::lock_guard<std::mutex> lock(backup_folders_mutex_);
  return backup_folders_;
}

}  // namespace quorvel
