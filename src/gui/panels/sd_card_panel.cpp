#include "gui/panels/sd_card_panel.h"

#include <cstdio>

#include "tk/theme.h"
#include "utils/hardware_manager.h"

namespace quorvel {

namespace {
// The port badge in the window's language; the port id itself stays as the
// connection lookup gives it.
std::string badge_text_of(const std::string& port_id) { return HardwareManager::port_text(port_id); }
}  // namespace

namespace {
constexpr const char* C_BOTTOM_LINE = "#636366";

// A card stays the same card while its mount point and serial stay: a card
// swapped into the same reader slot, or given its serial, starts ticked.
std::string tick_key(const SDCard& card) { return card.mount_point + '\n' + card.sn.value_or(""); }
}  // namespace

SDCardPanel::SDCardPanel(tk::Widget& parent, std::function<void(const std::string&)> on_eject_one)
    : on_eject_one_(std::move(on_eject_one)) {
  frame_ = std::make_unique<tk::Frame>(
      parent, tk::FrameOptions{.fg_color = std::string(C_CARD), .corner_radius = 12});
  heading_ = std::make_unique<tk::Label>(
      *frame_, tk::LabelOptions{.text = "已偵測記憶卡", .font = F_SUBHEAD, .text_color = C_TEXT_SEC});
  heading_->pack({"-side", "top", "-anchor", "w", "-padx", 15, "-pady", tk::Obj::list({15, 5})});
  scroll_ = std::make_unique<tk::ScrollableFrame>(
      *frame_, tk::ScrollableFrameOptions{.fg_color = std::nullopt, .corner_radius = 0, .height = 100});
  scroll_->pack({"-side", "top", "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
}

SDCardPanel::~SDCardPanel() = default;

void SDCardPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

std::string SDCardPanel::check_box_text(const SDCard& card) {
  char size[64];
  std::snprintf(size, sizeof size, "%.1f", card.size_gb);
  return " [" + card.volume_name + "] " + size + "GB";
}

std::string SDCardPanel::bottom_line_text(const SDCard& card) {
  std::string connection = card.conn_info && !card.conn_info->empty() ? "🔌 " + *card.conn_info : "";
  std::string serial = card.sn && !card.sn->empty() ? "📄 " + *card.sn : "";
  if (!connection.empty() && !serial.empty()) return connection + "  |  " + serial;
  return connection.empty() ? serial : connection;
}

void SDCardPanel::clear_list() {
  tk::Interp& interp = frame_->interp();
  for (const std::string& child : interp.call_list({"winfo", "children", scroll_->content().path()}))
    interp.call({"destroy", child});
  rows_.clear();
  waiting_.reset();
}

namespace {

// What a row shows of its card, and whose tick it holds.
std::string shown_form(const SDCard& card) {
  return tick_key(card) + '\n' + SDCardPanel::check_box_text(card) + '\n' + card.port_id + '\n' +
         SDCardPanel::bottom_line_text(card);
}

}  // namespace

void SDCardPanel::render_cards(const std::vector<SDCard>& cards) {
  // The list is scanned every few seconds: rebuilt each time, it would jump
  // while scrolled and swallow a click whose press and release met two
  // different rows. Rebuilt only when what it shows changed.
  std::vector<std::string> shown;
  for (const SDCard& card : cards) shown.push_back(shown_form(card));
  if (rendered_ && shown == shown_) return;
  rendered_ = true;
  shown_ = std::move(shown);
  const double first_shown = scroll_->view().first;
  rebuild(cards);
  // A card that came or went keeps the rest of the list where it was.
  scroll_->keep_view_at(first_shown);
}

void SDCardPanel::rebuild(const std::vector<SDCard>& cards) {
  clear_list();
  if (cards.empty()) {
    waiting_ = std::make_unique<tk::Label>(scroll_->content(),
                                           tk::LabelOptions{.text = "等待連接...", .text_color = C_TEXT_DIM});
    waiting_->pack({"-side", "top", "-pady", 20});
    return;
  }
  // Cards no longer listed forget their tick.
  std::map<std::string, bool> kept;
  for (const SDCard& card : cards) {
    auto it = ticks_.find(tick_key(card));
    kept[tick_key(card)] = it == ticks_.end() || it->second;
  }
  ticks_ = std::move(kept);
  for (size_t i = 0; i < cards.size(); ++i) rows_.push_back(build_row(cards[i], i == 0));
}

std::vector<std::string> SDCardPanel::ticked_mount_points() const {
  std::vector<std::string> ticked;
  for (const auto& row : rows_)
    if (row->check->get()) ticked.push_back(row->mount_point);
  return ticked;
}

std::vector<UntickedCard> SDCardPanel::unticked_cards() const {
  std::vector<UntickedCard> unticked;
  for (const auto& row : rows_)
    if (!row->check->get()) unticked.push_back({row->mount_point, row->sn, row->volume_name});
  return unticked;
}

std::unique_ptr<SDCardPanel::CardRow> SDCardPanel::build_row(const SDCard& card, bool first) {
  auto r = std::make_unique<CardRow>();
  r->mount_point = card.mount_point;
  r->volume_name = card.volume_name;
  r->sn = card.sn.value_or("");
  r->row = std::make_unique<tk::Frame>(scroll_->content(),
                                       tk::FrameOptions{.fg_color = std::string(C_BG), .corner_radius = 6});
  // 4 px between rows, nothing after the last.
  r->row->pack({"-side", "top", "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({first ? 0 : 4, 0})});

  // Packed before the info column, so a long name never pushes it out.
  r->eject = std::make_unique<tk::Button>(
      *r->row,
      tk::ButtonOptions{.text = "⏏",
                        .width = 30,
                        .height = 30,
                        .fg_color = std::string(C_BTN_GRAY),
                        .hover_color = std::string("#505055"),
                        .command = [this, mount_point = card.mount_point] { on_eject_one_(mount_point); }});
  r->eject->pack({"-side", "right", "-padx", 10, "-pady", 10});

  r->info = std::make_unique<tk::Frame>(*r->row, tk::FrameOptions{});
  r->info->pack(
      {"-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({10, 0}), "-pady", 10});
  r->top_line = std::make_unique<tk::Frame>(*r->info, tk::FrameOptions{});
  r->top_line->pack({"-side", "top", "-fill", "x"});
  r->check = std::make_unique<tk::CheckBox>(
      *r->top_line, tk::ToggleOptions{.text = check_box_text(card),
                                      .on = ticks_[tick_key(card)],
                                      .progress_color = C_ACCENT_BLUE,
                                      .text_color = C_TEXT,
                                      .font = F_SUBHEAD,
                                      .command = [this, key = tick_key(card)](bool on) { ticks_[key] = on; }});
  r->check->pack({"-side", "left"});
  if (card.port_id != "Unknown") {
    r->badge = std::make_unique<tk::Frame>(
        *r->top_line, tk::FrameOptions{.fg_color = std::string(C_ACCENT_GREEN), .corner_radius = 4});
    r->badge->pack({"-side", "left", "-padx", tk::Obj::list({10, 0})});
    r->badge_text = std::make_unique<tk::Label>(*r->badge, tk::LabelOptions{.text = " " + badge_text_of(card.port_id) + " ",
                                                                            .font = {"SF Pro Text", 11, true},
                                                                            .text_color = C_BG});
    r->badge_text->pack({"-padx", 2, "-pady", 1});
  }
  r->bottom_line = std::make_unique<tk::Frame>(*r->info, tk::FrameOptions{});
  r->bottom_line->pack(
      {"-side", "top", "-fill", "x", "-padx", tk::Obj::list({28, 0}), "-pady", tk::Obj::list({4, 0})});
  const std::string bottom = bottom_line_text(card);
  if (!bottom.empty()) {
    r->bottom_text = std::make_unique<tk::Label>(
        *r->bottom_line,
        tk::LabelOptions{.text = bottom, .font = {"SF Pro Text", 11}, .text_color = C_BOTTOM_LINE});
    r->bottom_text->pack({"-side", "left"});
  }
  return r;
}

}  // namespace quorvel
