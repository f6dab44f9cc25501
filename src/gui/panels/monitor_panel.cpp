/*
 * Shows two figures side by side in one card: a speed on the left, a percentage with its bar on
 * the right. The constructor builds both cells at zero, and the update methods then replace only
 * texts and the bar's value, so the widgets stay the same. The static text functions do the
 * rounding and handle odd values without needing a window.
 */
#include "gui/panels/monitor_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tk/theme.h"

namespace quorvel {

namespace {
constexpr tk::FontDef F_BIG_NUMBER{"Menlo", 32, true};
}  // namespace

MonitorPanel::MonitorPanel(tk::Widget& parent) {
  frame_ = std::make_unique<tk::Frame>(
      parent, tk::FrameOptions{.fg_color = std::string(C_CARD), .corner_radius = 12});
  // Equal weights in one uniform group split the card in half, so a longer speed does not push the
  // percentage aside.
  for (int column : {0, 1})
    frame_->interp().call(
        {"grid", "columnconfigure", frame_->path(), column, "-weight", 1, "-uniform", "cells"});
  build_speed_cell();
  build_percent_cell();
}

void MonitorPanel::build_speed_cell() {
  speed_cell_ = std::make_unique<tk::Frame>(*frame_, tk::FrameOptions{});
  speed_cell_->grid({"-row", 0, "-column", 0, "-sticky", "w", "-padx", 20, "-pady", 10});
  lbl_speed_caption_ = std::make_unique<tk::Label>(
      *speed_cell_, tk::LabelOptions{.text = "總體速度", .font = F_SUBHEAD, .text_color = C_TEXT_DIM});
  lbl_speed_caption_->pack({"-side", "top", "-anchor", "w"});
  speed_line_ = std::make_unique<tk::Frame>(*speed_cell_, tk::FrameOptions{});
  speed_line_->pack({"-side", "top", "-anchor", "w", "-pady", 5});
  lbl_speed_val_ = std::make_unique<tk::Label>(
      *speed_line_, tk::LabelOptions{.text = "0", .font = F_BIG_NUMBER, .text_color = C_TEXT});
  lbl_speed_val_->pack({"-side", "left", "-anchor", "s"});
  lbl_speed_unit_ = std::make_unique<tk::Label>(
      *speed_line_,
      tk::LabelOptions{.text = " MB/s", .font = {"SF Pro Display", 16}, .text_color = C_TEXT_DIM});
  // Both labels sit at the bottom of the line; the 4 px below the smaller unit lift it towards the
  // foot of the large digits.
  lbl_speed_unit_->pack({"-side", "left", "-anchor", "s", "-pady", tk::Obj::list({0, 4})});
}

void MonitorPanel::build_percent_cell() {
  percent_cell_ = std::make_unique<tk::Frame>(*frame_, tk::FrameOptions{});
  percent_cell_->grid({"-row", 0, "-column", 1, "-sticky", "e", "-padx", 20, "-pady", 10});
  // Fills the cell's width with its text held to the right, so the right edge stays put as "9%"
  // grows to "10%".
  lbl_total_pct_ = std::make_unique<tk::Label>(*percent_cell_, tk::LabelOptions{.text = "0%",
                                                                                .font = F_BIG_NUMBER,
                                                                                .text_color = C_ACCENT_BLUE,
                                                                                .anchor = "e",
                                                                                .justify = "right"});
  lbl_total_pct_->pack({"-side", "top", "-fill", "x"});
  bar_total_ = std::make_unique<tk::ProgressBar>(
      *percent_cell_, tk::ProgressBarOptions{.width = 180, .height = 8, .progress_color = C_ACCENT_BLUE});
  bar_total_->pack({"-side", "top", "-anchor", "e", "-pady", tk::Obj::list({2, 0})});
  bar_total_->set(0);
}

void MonitorPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

// Infinity and NaN show as 0. Truncating first stops the format from rounding up: 99.7 gives "
// 99", not " 100". A value such as -0.4 truncates to negative zero, which is replaced by 0.0 so
// that no "-0" appears.
std::string MonitorPanel::speed_text(double val) {
  if (!std::isfinite(val)) val = 0;
  char text[64];
  // %.0f of a whole number prints every digit, however large.
  std::snprintf(text, sizeof text, "%4.0f", std::trunc(val) == 0 ? 0.0 : std::trunc(val));
  return text;
}

std::string MonitorPanel::percent_text(double val_0_to_1) {
  // Written as a negated test so that NaN, which fails every comparison, also gives "0%" and never
  // reaches the cast to int.
  if (!(val_0_to_1 > 0)) return "0%";
  const double clamped = std::clamp(val_0_to_1, 0.0, 1.0);
  // The cast drops the fraction, so 0.999 shows "99%", while 1.7 has been clamped to 1 and shows
  // "100%".
  return std::to_string(static_cast<int>(clamped * 100)) + "%";
}

void MonitorPanel::update_speed(double val) { lbl_speed_val_->set_text(speed_text(val)); }

void MonitorPanel::update_progress(double val_0_to_1) {
  // The same test as in percent_text, so for NaN or a negative value the bar and the label agree
  // on zero. The bar keeps the fraction: at 0.005 it gets 0.005 while the label still says "0%".
  bar_total_->set(val_0_to_1 > 0 ? std::clamp(val_0_to_1, 0.0, 1.0) : 0.0);
  lbl_total_pct_->set_text(percent_text(val_0_to_1));
}

}  // namespace quorvel
