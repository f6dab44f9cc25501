// The settings window's layout: the scrollable body with its five sections
// and the button bar below it.

#include "gui/settings_window.h"
#include "gui/site_opener.h"
#include "tk/theme.h"

namespace quorvel {

namespace {

// The third field is the bold flag. These fonts and the colours below serve this window alone,
// while shared colours such as C_TEXT_DIM come from outside this file.
constexpr tk::FontDef kTitleFont{"Roboto Medium", 18, true};
constexpr tk::FontDef kSectionFont{"Roboto Medium", 14, true};
constexpr tk::FontDef kHintFont{"Arial", 10};
constexpr tk::FontDef kDeveloperFont{"Roboto Medium", 13, true};
constexpr tk::FontDef kContactFont{"Roboto", 12};
constexpr const char* kSaveGreen = "#2CC985";
constexpr const char* kSaveHover = "#25AD72";
constexpr const char* kCancelHover = "#48484A";

constexpr const char* kDeveloperName = "Quorvel 開發團隊";
constexpr const char* kContactAddress = "support@quorvel.example.com";
constexpr const char* kLinkText = "官方網站: quorvel.example.com";

// Builds a Tk font list with the underline style added. The size is negated because Tk reads a
// negative font size as pixels and a positive one as points: kContactFont becomes its family, -12,
// "normal", "underline".
tk::Obj underlined(tk::Interp& interp, const tk::FontDef& def) {
  return tk::Obj::list(
      {interp.font_family(def.family), -def.size, def.bold ? "bold" : "normal", "underline"});
}

}  // namespace

// Creates the whole widget tree and fills the fields from `form`. The section builders set the
// member pointers that the accessors dereference, so those accessors may be used only after this
// has run. Sections appear on screen in the order of these calls.
void SettingsWindow::build_body(const SettingsForm& form) {
  // The bar is packed first so the body never pushes it out of the window.
  build_button_bar();
  // Packed to the bottom edge after the button bar, so it lands directly above the bar; swapping
  // the two calls would put it underneath. Outside a run next_run_note_ stays null.
  if (during_run_) build_next_run_note();
  // Must exist before the title and the sections are built, as they place their widgets in
  // body_->content().
  body_ = std::make_unique<tk::ScrollableFrame>(*window_, tk::ScrollableFrameOptions{});
  // Takes all the space that the bottom widgets leave free. The padding pair means 15 above and 0
  // below.
  body_->pack({"-side", "top", "-fill", "both", "-expand", 1, "-padx", 15, "-pady", tk::Obj::list({15, 0})});
  build_title();
  build_paths_section(form);
  build_suffix_section(form);
  build_formats_section(form);
  build_options_section(form);
  build_developer_section();
  window_->scroll_with_wheel(*body_);
}

// The title is a child of the scrolled content, so it moves away with the sections when the user
// scrolls.
void SettingsWindow::build_title() {
  auto& title = add<tk::Label>(body_->content(), tk::LabelOptions{.text = "⚙ 系統設定", .font = kTitleFont});
  title.pack({"-side", "top", "-pady", tk::Obj::list({5, 15})});
}

// Adds a heading and, below it, an empty frame that the caller fills. The heading is a sibling of
// that frame, so row 0 inside it is free. Use either grid or pack for the children of one returned
// frame, since Tk refuses to mix both in the same container.
tk::Frame& SettingsWindow::add_section(const std::string& header) {
  auto& label = add<tk::Label>(body_->content(), tk::LabelOptions{.text = header, .font = kSectionFont});
  label.pack({"-side", "top", "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({15, 5})});
  auto& section = add<tk::Frame>(body_->content(), tk::FrameOptions{});
  section.pack({"-side", "top", "-fill", "x", "-pady", 5});
  return section;
}

// Puts a label in column 0 and its field in column 1 of `row`, leaving column 2 for a button. The
// width of 120 is only a starting size: "ew" stretches the field with its column, provided the
// caller has given column 1 a weight.
tk::Entry& SettingsWindow::add_grid_entry(tk::Frame& grid, int row, const std::string& label,
                                          const std::string& value, const std::string& placeholder) {
  auto& text = add<tk::Label>(grid, tk::LabelOptions{.text = label});
  text.grid({"-row", row, "-column", 0, "-sticky", "w", "-padx", 5, "-pady", 5});
  auto& entry = add<tk::Entry>(grid, tk::EntryOptions{.placeholder = placeholder, .width = 120});
  entry.grid({"-row", row, "-column", 1, "-sticky", "ew", "-padx", 5, "-pady", 5});
  entry.set(value);
  return entry;
}

void SettingsWindow::build_paths_section(const SettingsForm& form) {
  tk::Frame& grid = add_section("📁 路徑設定");
  // Column 1 alone has a weight, so it receives all the spare width. Without this the fields would
  // not grow with the window.
  window_->interp().call({"grid", "columnconfigure", grid.path(), 1, "-weight", 1});
  work_entry_ = &add_grid_entry(grid, 0, "預設工作目錄:", form.work_folder);
  // The command keeps a raw `this`, as do the other buttons' commands, so the SettingsWindow must
  // stay alive at the same address for as long as its buttons can be clicked.
  btn_browse_ = &add<tk::Button>(
      grid, tk::ButtonOptions{.text = "...", .width = 30, .command = [this] { _browse_work(); }});
  btn_browse_->grid({"-row", 0, "-column", 2, "-sticky", "w", "-padx", 5, "-pady", 5});
  dng_path_entry_ = &add_grid_entry(grid, 1, "DNG 轉換器:", form.dng_converter);
  btn_detect_ = &add<tk::Button>(
      grid, tk::ButtonOptions{.text = "自動偵測", .width = 70, .command = [this] { _auto_detect_dng(); }});
  btn_detect_->grid({"-row", 1, "-column", 2, "-padx", 5, "-pady", 5});
  // Comes after dng_path_entry_ has been set, because that field is the one that takes the drops.
  accept_dng_drops();
}

// Rows 0 to 3 hold the fields and row 4 the hint, so a further field needs its own row number and
// the hint has to move down.
void SettingsWindow::build_suffix_section(const SettingsForm& form) {
  tk::Frame& grid = add_section("📂 資料夾後綴");
  window_->interp().call({"grid", "columnconfigure", grid.path(), 1, "-weight", 1});
  raw_entry_ = &add_grid_entry(grid, 0, "RAW:", form.raw_suffix);
  dng_entry_ = &add_grid_entry(grid, 1, "DNG:", form.dng_suffix);
  video_entry_ = &add_grid_entry(grid, 2, "Video:", form.video_suffix);
  // The last argument is just the placeholder; the field's value is form.structure, even when that
  // is empty.
  structure_entry_ = &add_grid_entry(grid, 3, "命名格式:", form.structure, "{日期}{後綴}");
  auto& hint = add<tk::Label>(grid, tk::LabelOptions{.text = "支援變數: {日期}, {相機型號}, {後綴}\n"
                                                             "範例: {日期}/{相機型號}{後綴}",
                                                     .font = kHintFont,
                                                     .text_color = C_TEXT_DIM});
  // Column 1 lines the hint up with the fields, and the missing top padding keeps it close to the
  // naming pattern it explains.
  hint.grid({"-row", 4, "-column", 1, "-sticky", "w", "-padx", 5, "-pady", tk::Obj::list({0, 5})});
}

// Uses pack instead of the grid of the two sections before it: each label stands above its field,
// which fills the full width of the section.
void SettingsWindow::build_formats_section(const SettingsForm& form) {
  tk::Frame& section = add_section("🗂 支援的檔案格式");
  // The returned reference outlives the lambda because widgets_ owns the entry through a
  // unique_ptr; growth of that vector moves the pointers, not the widgets.
  auto add_pair = [&](const std::string& label, const std::string& value) -> tk::Entry& {
    auto& text = add<tk::Label>(section, tk::LabelOptions{.text = label});
    text.pack({"-side", "top", "-anchor", "w", "-padx", 5});
    auto& entry = add<tk::Entry>(section, tk::EntryOptions{});
    entry.pack({"-side", "top", "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({2, 8})});
    entry.set(value);
    return entry;
  };
  raw_ext_entry_ = &add_pair("RAW 副檔名 (逗號分隔):", form.raw_endings);
  image_ext_entry_ = &add_pair("圖片副檔名 (逗號分隔):", form.image_endings);
  video_ext_entry_ = &add_pair("影片副檔名 (逗號分隔):", form.video_endings);
}

// Appends a switch below whatever the section already holds, so the order of calls is the order on
// screen.
tk::Switch& SettingsWindow::add_switch(tk::Frame& section, const std::string& text, bool on) {
  auto& toggle = add<tk::Switch>(section, tk::ToggleOptions{.text = text, .on = on});
  toggle.pack({"-side", "top", "-anchor", "w", "-padx", 5, "-pady", 5});
  return toggle;
}

// Each control starts in the state given by `form`. Flipping one here has no command attached and
// changes nothing but the control itself until the settings are saved.
void SettingsWindow::build_options_section(const SettingsForm& form) {
  tk::Frame& section = add_section("🛡 其他設定");
  guard_switch_ = &add_switch(section, "啟用 Copy Guard (過熱保護)", form.copy_guard);
  auto_eject_switch_ = &add_switch(section, "複製完成後自動退出 SD 卡", form.auto_eject);
  organize_exif_switch_ = &add_switch(section, "依 EXIF 自動整理資料夾", form.organize_by_exif);
  checksum_switch_ = &add_switch(section, "啟用資料校驗 (Bit-for-Bit Checksum)", form.checksum);
  reread_check_ = &add<tk::CheckBox>(
      section, tk::ToggleOptions{.text = "校驗時重新讀取記憶卡 (較慢，可發現讀卡機的偶發讀取錯誤)",
                                 .on = form.verify_card_reread});
  // The left indent of 30, against 5 for the switches, shows the check box as a sub-option of the
  // checksum switch above it.
  reread_check_->pack({"-side", "top", "-anchor", "w", "-padx", tk::Obj::list({30, 5}), "-pady", 5});
  auto& note = add<tk::Label>(section, tk::LabelOptions{.text = "* 確保備份 100% 正確，但會略微增加備份時間",
                                                        .font = kHintFont,
                                                        .text_color = C_TEXT_DIM});
  note.pack({"-side", "top", "-anchor", "w", "-padx", tk::Obj::list({30, 5})});
}

// Takes no form because it holds only fixed text and a link, with nothing to save.
void SettingsWindow::build_developer_section() {
  // A man and a laptop joined by a zero-width joiner.
  tk::Frame& section = add_section("👨\u200D💻 關於開發者");
  auto& name = add<tk::Label>(
      section,
      tk::LabelOptions{.text = kDeveloperName, .font = kDeveloperFont, .text_color = C_ACCENT_GREEN});
  name.pack({"-side", "top", "-anchor", "w", "-padx", 5});
  auto& contact = add<tk::Label>(
      section, tk::LabelOptions{.text = kContactAddress, .font = kContactFont, .text_color = C_TEXT_DIM});
  contact.pack({"-side", "top", "-anchor", "w", "-padx", 5});
  link_label_ = &add<tk::Label>(section, tk::LabelOptions{.text = kLinkText, .text_color = C_ACCENT_GREEN});
  // Replaces the label's font after creation with the underlined one; "hand2" is Tk's name for the
  // pointing-hand cursor.
  link_label_->configure({"-font", underlined(window_->interp(), kContactFont), "-cursor", "hand2"});
  link_label_->pack({"-side", "top", "-anchor", "w", "-padx", 5, "-pady", tk::Obj::list({0, 5})});
  // A Tk label has no click command, so the left mouse button is bound directly. The handler
  // captures nothing from the window, and open_site returns without waiting for the browser, so
  // the dialog stays responsive.
  link_label_->bind("<Button-1>", [](const tk::Args&) { open_site(kProductSite); });
}

// The bar is a child of the window, not of the scrolled body, so both buttons stay visible at any
// scroll position.
void SettingsWindow::build_button_bar() {
  auto& bar = add<tk::Frame>(*window_, tk::FrameOptions{});
  bar.pack({"-side", "bottom", "-fill", "x", "-padx", 15, "-pady", 15});
  btn_cancel_ = &add<tk::Button>(bar, tk::ButtonOptions{.text = "取消",
                                                        .fg_color = std::string(C_BTN_GRAY),
                                                        .hover_color = std::string(kCancelHover),
                                                        .command = [this] { cancel(); }});
  // Both buttons expand without filling, so they share the bar's spare width and each sits centred
  // in its own part instead of being stretched.
  btn_cancel_->pack({"-side", "left", "-expand", 1, "-padx", 5});
  btn_save_ = &add<tk::Button>(bar, tk::ButtonOptions{.text = "儲存",
                                                      .fg_color = std::string(kSaveGreen),
                                                      .hover_color = std::string(kSaveHover),
                                                      .command = [this] { save_settings(); }});
  btn_save_->pack({"-side", "right", "-expand", 1, "-padx", 5});
}

// Above the buttons: the run that goes on keeps the settings it began with.
void SettingsWindow::build_next_run_note() {
  next_run_note_ = &add<tk::Label>(*window_, tk::LabelOptions{.text = kNextRunNote,
                                                              .text_color = std::string(C_TEXT_DIM),
                                                              .anchor = "center",
                                                              .justify = "center"});
  // Without "-expand" the note takes only the height of its text and leaves the rest to the body.
  // It has no vertical padding of its own; the gap to the buttons is the bar's.
  next_run_note_->pack({"-side", "bottom", "-fill", "x", "-padx", 15});
}

}  // namespace quorvel
