/*
 * Runs the settings dialog: it fills the fields from the configuration, checks and saves them, and
 * helps to choose the working folder and the DNG converter. Browsing, detection and dropping only
 * change the entry fields; nothing reaches the settings before save_settings. That takes one
 * snapshot of the fields, checks it, and either reports the problems and stays open or writes it
 * and closes.
 */
#include "gui/settings_window.h"

#include <filesystem>

#include "config/settings_manager.h"
#include "gui/converter_drop.h"
#include "gui/converter_search.h"
#include "gui/settings_checks.h"
#include "tk/tkdnd.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

SettingsWindow::SettingsWindow(tk::Widget& parent, bool during_run) : during_run_(during_run) {
  window_ = std::make_unique<ChildWindow>(parent, "設定", 500, 650);
  window_->on_close_box([this] { cancel(); });
  // The body is built from the present configuration before the grab is taken, so input is held
  // only once there are fields to use.
  build_body(current_settings_form());
  window_->hold_input_grab();
}

SettingsForm SettingsWindow::read_form() {
  SettingsForm form;
  form.work_folder = work_entry_->get();
  form.dng_converter = dng_path_entry_->get();
  form.raw_suffix = raw_entry_->get();
  form.dng_suffix = dng_entry_->get();
  form.video_suffix = video_entry_->get();
  form.structure = structure_entry_->get();
  form.raw_endings = raw_ext_entry_->get();
  form.image_endings = image_ext_entry_->get();
  form.video_endings = video_ext_entry_->get();
  form.copy_guard = guard_switch_->get();
  form.auto_eject = auto_eject_switch_->get();
  form.organize_by_exif = organize_exif_switch_->get();
  form.checksum = checksum_switch_->get();
  form.verify_card_reread = reread_check_->get();
  return form;
}

void SettingsWindow::save_settings() {
  // The checks and the write below use this one snapshot, so what was checked is what is saved.
  const SettingsForm form = read_form();
  const std::vector<std::string> problems = settings_form_problems(form);
  if (!problems.empty()) {
    // The window stays open with the user's edits.
    std::string detail;
    for (const std::string& problem : problems) detail += (detail.empty() ? "" : "\n") + problem;
    show_message("warning", "設定有誤", "設定未儲存", detail);
    return;
  }
  // A failed write has printed its reason; the configuration keeps its
  // values. The window still closes, so the user is told here.
  if (!SettingsManager::save_settings(settings_change_set(form))) {
    logger.error("無法儲存設定，設定維持不變: " + SettingsManager::settings_file().string());
  } else if (during_run_) {
    // Told only after a successful write, and only when the window was opened during a run.
    logger.info(kNextRunNote);
  }
  window_->close();
}

void SettingsWindow::show_message(const std::string& icon, const std::string& title,
                                  const std::string& message, const std::string& detail) {
  // Each element is a separate Tcl word, so blanks, brackets or dollar signs in a text are not
  // evaluated.
  std::vector<tk::Obj> words{"tk_messageBox", "-parent", window_->path(), "-icon", icon, "-type", "ok",
                             "-title",       title, "-message", message};
  // The option is left out when there is no detail, as with the two messages of the converter
  // search.
  if (!detail.empty()) words.insert(words.end(), {"-detail", detail});
  window_->interp().call(words);
}

void SettingsWindow::_browse_work() {
  std::vector<tk::Obj> words{"tk_chooseDirectory", "-parent", window_->path(), "-mustexist", 1, "-title",
                             "選擇預設工作目錄"};
  const std::string current = work_entry_->get();
  std::error_code ec;
  // With the error_code form a path that cannot be examined counts as no directory instead of
  // throwing; the dialog then opens without a start folder.
  if (!current.empty() && fs::is_directory(current, ec)) words.insert(words.end(), {"-initialdir", current});
  const std::string chosen = window_->interp().call(words);
  // A cancelled dialog returns an empty string, and the entry keeps its text.
  if (!chosen.empty()) work_entry_->set(chosen);
}

void SettingsWindow::_auto_detect_dng() {
  const char* path_variable = std::getenv("PATH");
  const std::optional<std::string> found =
      find_dng_converter(user_home_folder(), path_variable ? path_variable : "");
  if (found) {
    dng_path_entry_->set(*found);
    show_message("info", "成功", "已找到 DNG 轉換器:\n" + *found);
    return;
  }
  show_message("warning", "未找到", converter_not_found_text());
}

void SettingsWindow::accept_dng_drops() {
  tk::Interp& interp = window_->interp();
  // Without the tkdnd command there is nothing to register with, and the path can still be typed
  // or detected.
  if (interp.call({"info", "commands", "::tkdnd::drop_target"}).empty()) return;  // reported at start
  // Both the registration and the binding need the path of the inner entry, the widget that
  // receives the drop.
  const std::string& target = dng_path_entry_->entry_path();
  interp.call({"::tkdnd::drop_target", "register", target, "*"});
  // The callback captures this and is kept in a member, because the binding below refers to it by
  // name long after this function returns.
  dng_drop_ = interp.create_command("dng_drop", [this](const tk::Args& args) {
    _on_dng_drop(args.size() > 0 ? args[0] : "", args.size() > 1 ? args[1] : "");
    // Tells tkdnd that the drop was taken as a copy.
    return std::string("copy");
  });
  // A fixed script: tkdnd puts the data in place of %D and its type in
  // place of %T.
  interp.call({"bind", target, "<<Drop>>", tk::Obj::list({dng_drop_->name(), "%D", "%T"})});
}

void SettingsWindow::_on_dng_drop(const std::string& data, const std::string& type) {
  std::string path;
  if (is_file_drop_type(type)) {
    // A list of paths, read element by element so that braces, blanks and
    // bytes that are not UTF-8 in a name survive; one converter: the first.
    const std::vector<std::string> files = window_->interp().call_list({"lrange", data, 0, "end"});
    if (files.empty()) return;
    // Entries of a uri-list are percent-encoded and must be decoded; other file types already hold
    // plain paths. Matching the start of the type also accepts one with parameters after it.
    path = type.rfind("text/uri-list", 0) == 0 ? tk::urn_unquote(files.front()) : files.front();
  } else {
    path = dropped_text_path(data);
  }
  const std::optional<std::string> resolved = resolve_app_bundle(path);
  // A drop that does not resolve leaves the entry as it was.
  if (resolved) dng_path_entry_->set(*resolved);
}

}  // namespace quorvel
