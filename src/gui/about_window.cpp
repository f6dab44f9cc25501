/*
 * Builds a window of fixed texts in one go: the constructor makes the window and a padded frame in
 * it, then the heading, the footer and the notes, in that order. Each widget is made through
 * add(), which stores it in widgets_; frame_, notes_ and btn_site_ are plain pointers into that
 * store and own nothing. The order of the build steps settles both how the packer shares out the
 * room and the order in which texts() reports the labels.
 */
#include "gui/about_window.h"

#include "gui/site_opener.h"
#include "tk/theme.h"

namespace quorvel {

namespace {

constexpr const char* kNotesBackground = "#2C2C2E";
constexpr const char* kFooterBackground = "#3A3A3C";
constexpr const char* kSiteGreen = "#30D158";
constexpr const char* kSiteHover = "#28C840";
constexpr const char* kCopyright = "© 2026 Quorvel. All rights reserved.";

// The running version's changes, then those of 1.1.0.
const std::vector<std::string> kCurrentChanges = {
    " [New] A settings window for the default working folder, the folder names, the file endings and the "
    "options.",
    " [New] The DNG converter is found by itself, or dropped onto its field as an application.",
    " [New] An About window with these release notes.",
    " [Fix] A settings file that cannot be read is kept beside it before a save replaces it.",
    " [Fix] A settings file reached through a link stays a link after a save, with its permissions.",
};
const std::vector<std::string> kEarlierChanges = {
    " [New] All inserted cards are copied at once, grouped by the date they were shot.",
    " [New] Each card lands in a folder of its own, named by the card's serial.",
    " [New] Every copied file can be verified bit for bit by its MD5 checksum.",
    " [Fix] Cards are ejected only after every date group has ended.",
};

}  // namespace

// version_ has to be set before the build steps run, since the heading, the footer and the first
// release title all read it.
AboutWindow::AboutWindow(tk::Widget& parent, const std::string& version)
    : version_(version.empty() ? "1.0" : version) {
  window_ = std::make_unique<ChildWindow>(parent, "關於 Quorvel", 500, 650);
  // widgets_ is declared after window_, so on destruction the widgets go before the window they
  // sit in.
  frame_ = &add<tk::Frame>(*window_, tk::FrameOptions{});
  frame_->pack({"-fill", "both", "-expand", 1, "-padx", 20, "-pady", 20});
  build_heading();
  // The footer is packed before the notes so that it keeps its height.
  build_footer();
  build_notes();
  // notes_ is null until build_notes() has run, so this cannot move further up.
  window_->scroll_with_wheel(*notes_);
  // With -force, Tk takes the keyboard focus even when another application has it.
  window_->interp().call({"focus", "-force", window_->path()});
}

void AboutWindow::build_heading() {
  auto& heading = add<tk::Label>(
      *frame_,
      tk::LabelOptions{.text = "關於 Quorvel", .font = {"SF Pro Display", 24, true}, .anchor = "center"});
  // A pair of pads means above and below: no gap over the title, 5 under it.
  heading.pack({"-side", "top", "-pady", tk::Obj::list({0, 5})});
  auto& version = add<tk::Label>(*frame_, tk::LabelOptions{.text = "Version " + version_,
                                                           .font = {"SF Pro Text", 14},
                                                           .text_color = C_TEXT_DIM,
                                                           .anchor = "center"});
  version.pack({"-side", "top", "-pady", tk::Obj::list({0, 20})});
  auto& notes_title =
      add<tk::Label>(*frame_, tk::LabelOptions{.text = "更新記錄", .font = {"SF Pro Text", 16, true}});
  notes_title.pack({"-side", "top", "-fill", "x", "-pady", tk::Obj::list({0, 10})});
}

void AboutWindow::build_notes() {
  notes_ = &add<tk::ScrollableFrame>(
      *frame_, tk::ScrollableFrameOptions{.fg_color = std::string(kNotesBackground), .corner_radius = 10});
  // Takes all the room left between the heading and the footer, so a change of the window's height
  // goes to the notes.
  notes_->pack({"-side", "top", "-fill", "both", "-expand", 1, "-pady", tk::Obj::list({0, 20})});
  // Only the number follows version_; the list under it is fixed text and has to be edited along
  // with a release.
  _add_release_note(notes_->content(), "v" + version_ + " (目前版本)", kCurrentChanges);
  _add_release_note(notes_->content(), "v1.1.0", kEarlierChanges);
}

// The labels made here join widgets_, so they live as long as this object and show up in texts().
// Nothing is replaced: a second call with the same title adds a second entry, and an empty list of
// changes leaves the title alone.
void AboutWindow::_add_release_note(tk::Widget& container, const std::string& title,
                                    const std::vector<std::string>& changes) {
  auto& entry = add<tk::Frame>(container, tk::FrameOptions{});
  entry.pack({"-side", "top", "-fill", "x", "-pady", tk::Obj::list({0, 15})});
  auto& heading = add<tk::Label>(
      entry, tk::LabelOptions{.text = title, .font = {"SF Pro Text", 14, true}, .text_color = C_TEXT_SEC});
  heading.pack({"-side", "top", "-fill", "x", "-pady", tk::Obj::list({0, 5})});
  for (const std::string& change : changes) {
    // The wrap width has to stay below the room a line gets: 500 for the window, less 20 of
    // padding on each side and the 10 of indent, is 450, and 400 leaves 50 to spare.
    auto& line = add<tk::Label>(entry, tk::LabelOptions{.text = "• " + change,
                                                        .font = {"SF Pro Text", 13},
                                                        .text_color = C_TEXT_DIM,
                                                        .justify = "left",
                                                        .wraplength = 400});
    line.pack({"-side", "top", "-fill", "x", "-padx", tk::Obj::list({10, 0}), "-pady", 1});
  }
}

void AboutWindow::build_footer() {
  auto& footer = add<tk::Frame>(
      *frame_,
      tk::FrameOptions{.fg_color = std::string(kFooterBackground), .corner_radius = 12, .height = 80});
  footer.pack({"-side", "bottom", "-fill", "x"});
  // Without this the packer would shrink or grow the footer to fit its children, and the height of
  // 80 given above would not hold.
  window_->interp().call({"pack", "propagate", footer.path(), 0});
  // A frame of its own lets the two lines stack at the left while the button stands at the right
  // of the same footer.
  auto& column = add<tk::Frame>(footer, tk::FrameOptions{});
  column.pack({"-side", "left", "-padx", 15, "-pady", 15});
  auto& product = add<tk::Label>(
      column, tk::LabelOptions{.text = "Quorvel " + version_, .font = {"SF Pro Display", 16, true}});
  product.pack({"-side", "top", "-anchor", "w"});
  auto& copyright = add<tk::Label>(
      column, tk::LabelOptions{.text = kCopyright, .font = {"SF Pro Text", 10}, .text_color = C_TEXT_DIM});
  copyright.pack({"-side", "top", "-anchor", "w"});
  // The command captures nothing, so it does not depend on this object.
  btn_site_ = &add<tk::Button>(footer, tk::ButtonOptions{.text = "前往網站",
                                                         .width = 80,
                                                         .height = 30,
                                                         .fg_color = std::string(kSiteGreen),
                                                         .hover_color = std::string(kSiteHover),
                                                         .text_color = C_TEXT,
                                                         .font = {"SF Pro Text", 12, true},
                                                         .command = [] { open_site(kProductSite); }});
  btn_site_->pack({"-side", "right", "-padx", 15, "-pady", 15});
}

std::vector<std::string> AboutWindow::texts() {
  std::vector<std::string> shown;
  // Widgets that are not labels, such as frames, fail the cast and are skipped. Right after
  // construction this gives 16 texts: 3 from the heading, 2 from the footer, then 2 release titles
  // with 5 and 4 changes.
  for (const auto& widget : widgets_)
    if (auto* label = dynamic_cast<tk::Label*>(widget.get())) shown.push_back(label->text());
  return shown;
}

}  // namespace quorvel
