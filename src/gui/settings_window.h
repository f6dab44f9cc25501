#pragma once
// The settings window: a modal dialog above the main window in which the
// user edits the fourteen persistent settings (the default working folder,
// the DNG converter, the folder suffixes and naming pattern, the three lists
// of file endings, four switches and a check box), finds or drops the DNG converter, and
// saves them through the settings file, which makes them the configuration
// at once.
//
// UI thread only. Reads the configuration once while it is built; closing
// without "儲存" discards every edit. The main window keeps one instance.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/child_window.h"
#include "gui/settings_form.h"
#include "tk/widgets/button.h"
#include "tk/widgets/check_box.h"
#include "tk/widgets/entry.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/scrollable_frame.h"
#include "tk/widgets/switch.h"

namespace quorvel {

// Shown and logged when the settings are saved while a run goes on.
inline constexpr const char* kNextRunNote = "設定將於下次備份時生效";

class SettingsWindow {
 public:
  // Builds the window above `parent` (the main window); it holds the input
  // grab from the moment it shows. Opened `during_run`, it says that a save
  // applies to the next run: the run goes on with the settings it began with.
  explicit SettingsWindow(tk::Widget& parent, bool during_run = false);

  // Whether the Tk window is still there (it goes with a save or cancel).
  bool exists() const { return window_->exists(); }
  void bring_to_front() { window_->bring_to_front(); }

  // "儲存": hands the fields to the settings file, then closes the window,
  // also when the file could not be written. Fields that cannot be saved
  // (an empty ending list, a naming pattern that names no folder inside the
  // working folder) are named in a message box and the window stays open.
  void save_settings();
  // "取消" and the close box: closes without saving.
  void cancel() { window_->close(); }
  // "...": the folder chooser for the default working folder.
  void _browse_work();
  // "自動偵測": the first converter found goes into the field, with a
  // message box either way.
  void _auto_detect_dng();
  // A drop onto the converter field: `data` and `type` as tkdnd hands them.
  void _on_dng_drop(const std::string& data, const std::string& type);

  // ---- Views for tests
  ChildWindow& window() { return *window_; }
  tk::ScrollableFrame& body() { return *body_; }
  tk::Entry& work_entry() { return *work_entry_; }
  tk::Entry& dng_path_entry() { return *dng_path_entry_; }
  tk::Entry& raw_entry() { return *raw_entry_; }
  tk::Entry& dng_entry() { return *dng_entry_; }
  tk::Entry& video_entry() { return *video_entry_; }
  tk::Entry& structure_entry() { return *structure_entry_; }
  tk::Entry& raw_ext_entry() { return *raw_ext_entry_; }
  tk::Entry& image_ext_entry() { return *image_ext_entry_; }
  tk::Entry& video_ext_entry() { return *video_ext_entry_; }
  tk::Switch& guard_switch() { return *guard_switch_; }
  tk::Switch& auto_eject_switch() { return *auto_eject_switch_; }
  tk::Switch& organize_exif_switch() { return *organize_exif_switch_; }
  tk::Switch& checksum_switch() { return *checksum_switch_; }
  tk::CheckBox& reread_check() { return *reread_check_; }
  tk::Button& btn_browse() { return *btn_browse_; }
  tk::Button& btn_detect() { return *btn_detect_; }
  tk::Button& btn_cancel() { return *btn_cancel_; }
  tk::Button& btn_save() { return *btn_save_; }
  tk::Label& link_label() { return *link_label_; }
  // The note that a save applies to the next run; absent outside a run.
  tk::Label* next_run_note() { return next_run_note_; }

 private:
  // settings_window_layout.cpp
  void build_body(const SettingsForm& form);
  void build_title();
  void build_paths_section(const SettingsForm& form);
  void build_suffix_section(const SettingsForm& form);
  void build_formats_section(const SettingsForm& form);
  void build_options_section(const SettingsForm& form);
  void build_developer_section();
  void build_button_bar();
  void build_next_run_note();
  tk::Frame& add_section(const std::string& header);
  tk::Entry& add_grid_entry(tk::Frame& grid, int row, const std::string& label, const std::string& value,
                            const std::string& placeholder = "");
  tk::Switch& add_switch(tk::Frame& section, const std::string& text, bool on);
  // settings_window.cpp
  void accept_dng_drops();
  SettingsForm read_form();
  // `detail` (smaller, below the message) only where given.
  void show_message(const std::string& icon, const std::string& title, const std::string& message,
                    const std::string& detail = "");

  // Owns every widget; the pointers below lead into it.
  template <class W, class... Args>
  W& add(Args&&... args) {
    auto widget = std::make_unique<W>(std::forward<Args>(args)...);
    W& kept = *widget;
    widgets_.push_back(std::move(widget));
    return kept;
  }

  std::unique_ptr<ChildWindow> window_;
  std::unique_ptr<tk::ScrollableFrame> body_;
  std::vector<std::unique_ptr<tk::Widget>> widgets_;
  tk::Entry* work_entry_ = nullptr;
  tk::Entry* dng_path_entry_ = nullptr;
  tk::Entry* raw_entry_ = nullptr;
  tk::Entry* dng_entry_ = nullptr;
  tk::Entry* video_entry_ = nullptr;
  tk::Entry* structure_entry_ = nullptr;
  tk::Entry* raw_ext_entry_ = nullptr;
  tk::Entry* image_ext_entry_ = nullptr;
  tk::Entry* video_ext_entry_ = nullptr;
  tk::Switch* guard_switch_ = nullptr;
  tk::Switch* auto_eject_switch_ = nullptr;
  tk::Switch* organize_exif_switch_ = nullptr;
  tk::Switch* checksum_switch_ = nullptr;
  tk::CheckBox* reread_check_ = nullptr;
  tk::Button* btn_browse_ = nullptr;
  tk::Button* btn_detect_ = nullptr;
  tk::Button* btn_cancel_ = nullptr;
  tk::Button* btn_save_ = nullptr;
  tk::Label* link_label_ = nullptr;
  tk::Label* next_run_note_ = nullptr;
  bool during_run_ = false;
  std::optional<tk::Command> dng_drop_;
};

}  // namespace quorvel
