#include "gui/panels/log_panel.h"

#include "config/config.h"
#include "tk/theme.h"

namespace quorvel {

const std::vector<std::pair<std::string, std::string>>& LogPanel::level_colours() {
  static const std::vector<std::pair<std::string, std::string>> colours = {
      {"INFO", "#CCCCCC"}, {"SUCCESS", "#30D158"}, {"WARNING", "#FFD60A"}, {"ERROR", "#FF453A"}};
  return colours;
}

LogPanel::LogPanel(tk::Widget& parent) {
  frame_ = std::make_unique<tk::Frame>(
      parent, tk::FrameOptions{.fg_color = std::string(C_CARD), .corner_radius = 12});
  heading_ = std::make_unique<tk::Label>(
      *frame_, tk::LabelOptions{.text = ">_ 系統日誌", .font = F_SUBHEAD, .text_color = C_TEXT_DIM});
  heading_->pack({"-side", "top", "-anchor", "w", "-padx", 15, "-pady", tk::Obj::list({10, 5})});
  log_textbox_ = std::make_unique<tk::TextBox>(
      *frame_, tk::TextBoxOptions{.fg_color = "#000000", .text_color = "#00FF00", .font = F_MONO});
  log_textbox_->pack(
      {"-side", "top", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({0, 10})});
  for (const auto& [level, colour] : level_colours()) log_textbox_->tag_configure(level, colour);
  log("Quorvel V" + config.VERSION.get() + " Components Ready.", "INFO");
}

void LogPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

void LogPanel::log(const std::string& msg, const std::string& level) {
  // Only our own tags: a level text that happens to name one of Tk's tags
  // (such as "sel") must not change how the line looks.
  std::string tag;
  for (const auto& [known, colour] : level_colours())
    if (known == level) tag = level;
  log_textbox_->append("[" + level + "] " + msg + "\n", tag);
  log_textbox_->see_end();
}

void LogPanel::clear() { log_textbox_->clear(); }

}  // namespace quorvel
