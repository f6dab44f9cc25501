#pragma once
// The inputs of one backup run: the working folder, the optional NAS folder
// (each typed, browsed or dropped), the DNG switch, and the line naming the
// connection of the drive that holds the working folder. Persists nothing.
//
// The panel hands clicks, Return, leaving an entry and drops to the window's
// callbacks. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"
#include "tk/widgets/button.h"
#include "tk/widgets/entry.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/switch.h"

namespace quorvel {

class ConfigPanel {
 public:
  // `change_callback` (may be empty) runs on Return, on leaving either entry
  // and after a drop onto either entry.
  ConfigPanel(tk::Widget& parent, const std::string& default_work_path, std::function<void()> browse_work,
              std::function<void()> browse_nas, std::function<void()> change_callback = {});

  void grid(const std::vector<tk::Obj>& options);
  // The entries' texts exactly as typed (no trimming); "" when blank.
  std::string get_work_path();
  std::string get_nas_path();
  bool get_dng_enabled() const;
  // "🔌 已識別連線：{info_text}", or an empty label for an empty text.
  void update_connection_info(const std::string& info_text);
  // Whether the line says the working folder is not there: it is looked up
  // again until the folder appears.
  bool shows_missing_folder() const { return missing_folder_shown_; }

  // What a drop onto either entry does with the dropped items: the entry
  // gets the first item (a path entry holds one path), then the change
  // callback runs. Public for tests that drop without a drag source.
  void drop_onto(tk::Entry& entry, const std::vector<std::string>& items);

  tk::Frame& frame() { return *frame_; }
  tk::Entry& entry_work() { return *entry_work_; }
  tk::Entry& entry_nas() { return *entry_nas_; }
  tk::Label& lbl_conn_info() { return *lbl_conn_info_; }
  tk::Switch& sw_dng() { return *sw_dng_; }
  tk::Button& btn_browse_work() { return *work_row_.browse; }
  tk::Button& btn_browse_nas() { return *nas_row_.browse; }

  // Tells the user (through the window's log) that only the first of several
  // dropped items was taken.
  void set_note_callback(std::function<void(const std::string&)> note) { note_ = std::move(note); }

 private:
  struct PathRow {
    std::unique_ptr<tk::Frame> frame;
    std::unique_ptr<tk::Label> label;
    std::unique_ptr<tk::Frame> line;
    std::unique_ptr<tk::Button> browse;
    std::unique_ptr<tk::Entry> entry;
    std::optional<tk::Command> drop_target;
    tk::Command on_change;
  };
  void build_path_row(PathRow& row, const std::string& label, const std::string& initial,
                      const std::string& placeholder, std::function<void()> browse);
  void build_dng_row();
  void changed();

  std::function<void()> browse_work_cmd_;
  std::function<void()> browse_nas_cmd_;
  std::function<void()> change_callback_;
  std::function<void(const std::string&)> note_;

  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Label> heading_;
  PathRow work_row_;
  std::unique_ptr<tk::Label> lbl_conn_info_;
  bool missing_folder_shown_ = false;
  PathRow nas_row_;
  std::unique_ptr<tk::Frame> dng_row_;
  std::unique_ptr<tk::Label> lbl_dng_;
  std::unique_ptr<tk::Switch> sw_dng_;
  tk::Entry* entry_work_ = nullptr;
  tk::Entry* entry_nas_ = nullptr;
};

}  // namespace quorvel
