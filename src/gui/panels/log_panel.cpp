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

std::string LogPanel::tag_of(const std::string& level) {
  // Only our own tags: a level text that happens to name one of Tk's tags
  // (such as "sel") must not change how the line looks.
  for (const auto& [known, colour] : level_colours())
    if (known == level) return level;
  return "";
}

std::string LogPanel::shown_message(const std::string& msg) {
  if (msg.size() <= kMaxShownBytes) return msg;
  size_t cut = kMaxShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
  return msg.substr(0, cut) + " …（已截斷，共 " + std::to_string(msg.size()) + " 位元組）";
}

void LogPanel::log(const std::string& msg, const std::string& level) { log_batch({LogRecord{msg, level}}); }

void LogPanel::log_batch(const std::vector<LogRecord>& records) {
  if (records.empty()) return;
  // Neighbouring lines of one colour go in as one piece.
  std::vector<std::pair<std::string, std::string>> pieces;
  for (const LogRecord& record : records) {
    std::string line = "[" + record.level + "] " + shown_message(record.message) + "\n";
    std::string tag = tag_of(record.level);
    if (!pieces.empty() && pieces.back().second == tag)
      pieces.back().first += line;
    else
      pieces.emplace_back(std::move(line), std::move(tag));
  }
  // The log follows new lines only while it is shown to its end: a user
  // who scrolled up to read an error keeps it in view. Known from Tk's
  // reports of the view: asking for it each tick laid the text out again.
  const bool following = log_textbox_->shows_end();
  log_textbox_->append_pieces(pieces);
  trim();
  // To the bottom by the widget's running estimate of its height: "see end"
  // may first measure every wrapped line, which costs tens of ms at times.
  if (following) log_textbox_->interp().call({log_textbox_->text_path(), "yview", "moveto", 1.0});
}

void LogPanel::trim() {
  const int lines = log_textbox_->line_count();
  if (lines > kMaxLines) log_textbox_->delete_first_lines(lines - kMaxLines);
}

void LogPanel::clear() { log_textbox_->clear(); }

}  // namespace quorvel
