/*
 * Builds a card of two path rows and a switch, stacked from top to bottom in the order they are
 * packed. Both path rows come from one builder and differ in label, first text, placeholder and
 * browse command. Return, leaving an entry and a drop all end in changed(), which runs the owner's
 * callback; the callback gets no values, so the owner reads them back through the getters.
 */
#include "gui/panels/config_panel.h"

#include "tk/theme.h"
#include "tk/tkdnd.h"

namespace quorvel {

ConfigPanel::ConfigPanel(tk::Widget& parent, const std::string& default_work_path,
                         std::function<void()> browse_work, std::function<void()> browse_nas,
                         std::function<void()> change_callback)
    : browse_work_cmd_(std::move(browse_work)),
      browse_nas_cmd_(std::move(browse_nas)),
      change_callback_(std::move(change_callback)) {
  frame_ = std::make_unique<tk::Frame>(
      parent, tk::FrameOptions{.fg_color = std::string(C_CARD), .corner_radius = 12});
  heading_ = std::make_unique<tk::Label>(
      *frame_, tk::LabelOptions{.text = "備份設定", .font = F_SUBHEAD, .text_color = C_TEXT_SEC});
  heading_->pack({"-side", "top", "-anchor", "w", "-padx", 15, "-pady", tk::Obj::list({15, 10})});

  // The lambda looks at the member when clicked, so an empty browse callback makes the button do
  // nothing. It holds `this`, so the panel must stay at one address while its buttons live.
  build_path_row(work_row_, "工作目錄", default_work_path, "", [this] {
    if (browse_work_cmd_) browse_work_cmd_();
  });
  // A plain pointer to an entry the row owns; it stays good as long as the row keeps that entry.
  entry_work_ = work_row_.entry.get();
  // Packed between the two path rows, which places the connection line right below the working
  // folder it describes.
  lbl_conn_info_ = std::make_unique<tk::Label>(
      *frame_, tk::LabelOptions{.text = "", .font = {"SF Pro Text", 11}, .text_color = C_TEXT_DIM});
  lbl_conn_info_->pack({"-side", "top", "-anchor", "w", "-padx", 15, "-pady", tk::Obj::list({0, 10})});
  build_path_row(nas_row_, "NAS 路徑", "", "選填", [this] {
    if (browse_nas_cmd_) browse_nas_cmd_();
  });
  entry_nas_ = nas_row_.entry.get();
  build_dng_row();
}

// Fills `row` in place. The frame stacks the label above the line, and the line holds the entry
// and its browse button. The label and the line are children of row.frame, so row.frame has to be
// made first.
void ConfigPanel::build_path_row(PathRow& row, const std::string& label, const std::string& initial,
                                 const std::string& placeholder, std::function<void()> browse) {
  row.frame = std::make_unique<tk::Frame>(*frame_, tk::FrameOptions{});
  row.frame->pack({"-side", "top", "-fill", "x", "-padx", 15, "-pady", tk::Obj::list({0, 10})});
  row.label = std::make_unique<tk::Label>(
      *row.frame, tk::LabelOptions{.text = label, .font = F_BODY, .text_color = C_TEXT_DIM});
  row.label->pack({"-side", "top", "-anchor", "w", "-pady", tk::Obj::list({0, 2})});
  row.line = std::make_unique<tk::Frame>(*row.frame, tk::FrameOptions{});
  row.line->pack({"-side", "top", "-fill", "x"});
  row.browse =
      std::make_unique<tk::Button>(*row.line, tk::ButtonOptions{.text = "...",
                                                                .width = 36,
                                                                .height = 36,
                                                                .fg_color = std::string(C_BTN_GRAY),
                                                                .hover_color = std::string("#505055"),
                                                                .command = std::move(browse)});
  // Packed before the entry: Tk's packer hands out space in packing order, so in a narrow window
  // the entry shrinks and the button keeps its place.
  row.browse->pack({"-side", "right"});
  row.entry = std::make_unique<tk::Entry>(*row.line, tk::EntryOptions{.placeholder = placeholder,
                                                                      .width = 200,
                                                                      .height = 36,
                                                                      .fg_color = C_BG,
                                                                      .text_color = C_TEXT,
                                                                      .border_color = C_BG});
  row.entry->pack({"-side", "left", "-fill", "x", "-expand", 1, "-padx", tk::Obj::list({0, 8})});
  // With no initial text the entry is left as built, with its placeholder.
  if (!initial.empty()) row.entry->set(initial);

  tk::Entry* entry = row.entry.get();
  tk::Interp& interp = frame_->interp();
  // The handlers hold raw pointers to the entry and the panel. PathRow declares both commands
  // after the entry, and members are destroyed in reverse order, so the commands go first.
  row.drop_target = tk::register_file_drop(
      interp, entry->entry_path(),
      [this, entry](const std::vector<std::string>& items) { drop_onto(*entry, items); });
  // Appended ("+"), so the entry's own focus handling stays in place.
  row.on_change = interp.create_command("config_change", [this](const tk::Args&) {
    changed();
    return std::string();
  });
  // Neither event checks whether the text differs: pressing Return and then leaving the entry runs
  // the change callback twice, so it has to bear repeated calls with the same path.
  for (const char* sequence : {"<Return>", "<FocusOut>"})
    interp.call({"bind", entry->entry_path(), sequence, "+" + row.on_change.name()});
}

// The switch starts off and has no command, so flipping it does not run the change callback; its
// state is seen only when get_dng_enabled is called.
void ConfigPanel::build_dng_row() {
  dng_row_ = std::make_unique<tk::Frame>(*frame_, tk::FrameOptions{});
  dng_row_->pack({"-side", "top", "-fill", "x", "-padx", 15, "-pady", tk::Obj::list({5, 20})});
  lbl_dng_ = std::make_unique<tk::Label>(
      *dng_row_, tk::LabelOptions{.text = "DNG 轉換", .font = F_BODY, .text_color = C_TEXT});
  lbl_dng_->pack({"-side", "left"});
  sw_dng_ = std::make_unique<tk::Switch>(
      *dng_row_,
      tk::ToggleOptions{.text = "", .on = false, .progress_color = C_BTN_GREEN, .off_color = C_BTN_GRAY});
  sw_dng_->pack({"-side", "right"});
}

void ConfigPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

std::string ConfigPanel::get_work_path() { return entry_work_->get(); }

std::string ConfigPanel::get_nas_path() { return entry_nas_->get(); }

bool ConfigPanel::get_dng_enabled() const { return sw_dng_->get(); }

// The two failure texts are compared whole, so they must stay the same as those the lookup
// returns. The flag is set anew on each call: only "位置未知" turns it on, and any other text, even
// the second failure or an empty one, turns it off.
void ConfigPanel::update_connection_info(const std::string& info_text) {
  // The lookup's two failures, said as what they mean to the user.
  missing_folder_shown_ = info_text == "位置未知";
  if (info_text == "位置未知") {
    lbl_conn_info_->set_text("🔌 找不到此資料夾，無法判斷它所在的磁碟與連線");
  } else if (info_text == "無法識別磁碟") {
    lbl_conn_info_->set_text("🔌 無法判斷此資料夾所在的磁碟與連線");
  } else {
    lbl_conn_info_->set_text(info_text.empty() ? std::string() : "🔌 已識別連線：" + info_text);
  }
}

// An empty drop changes nothing and runs no callback. Otherwise changed() is called by hand, since
// the bindings react to Return and loss of focus, not to a drop. With two items the first is set,
// the note names it, and then the change callback runs.
void ConfigPanel::drop_onto(tk::Entry& entry, const std::vector<std::string>& items) {
  if (items.empty()) return;
  entry.set(items.front());
  if (items.size() > 1 && note_) note_("只使用拖放的第一個項目: " + items.front());
  changed();
}

void ConfigPanel::changed() {
  if (change_callback_) change_callback_();
}

}  // namespace quorvel
