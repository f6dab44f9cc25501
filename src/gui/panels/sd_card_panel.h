#pragma once
// The card list of the left column ("已偵測記憶卡"): one row per card of the
// latest scan with its tick, name and size, port badge, connection and
// serial, and a button that ejects that card. Every render builds the rows
// anew; a card's tick is kept while the card stays inserted (the same mount
// point and serial), and a card new to the list comes ticked.
//
// UI thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "tk/widgets/button.h"
#include "tk/widgets/check_box.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/scrollable_frame.h"
#include "utils/sd_card.h"

namespace quorvel {

class SDCardPanel {
 public:
  SDCardPanel(tk::Widget& parent, std::function<void(const std::string& mount_point)> on_eject_one);
  ~SDCardPanel();

  void grid(const std::vector<tk::Obj>& options);
  // Replaces the list with one row per card, in the given order, or the
  // waiting text "等待連接..." when there is none; a list that shows the
  // same as before stays as it is (its ticks, its scroll position).
  void render_cards(const std::vector<SDCard>& cards);

  // The mount points of the ticked cards, in list order: the cards a run
  // backs up.
  std::vector<std::string> ticked_mount_points() const;
  // The cards listed but not ticked, in list order: the cards a run leaves
  // out.
  std::vector<UntickedCard> unticked_cards() const;

  // The texts of a row.
  static std::string check_box_text(const SDCard& card);
  // The bottom line: "🔌 {conn_info}", "📄 {sn}", both joined by "  |  ",
  // or "" (no label) when the card has neither.
  static std::string bottom_line_text(const SDCard& card);

  // What a render built, for tests: one entry per row.
  struct CardRow {
    std::string mount_point;
    std::string volume_name;
    std::string sn;
    std::unique_ptr<tk::Frame> row;
    std::unique_ptr<tk::Frame> info;
    std::unique_ptr<tk::Frame> top_line;
    std::unique_ptr<tk::CheckBox> check;
    std::unique_ptr<tk::Frame> badge;
    std::unique_ptr<tk::Label> badge_text;
    std::unique_ptr<tk::Frame> bottom_line;
    std::unique_ptr<tk::Label> bottom_text;
    std::unique_ptr<tk::Button> eject;
  };
  const std::vector<std::unique_ptr<CardRow>>& rows() const { return rows_; }
  tk::Label* waiting_label() { return waiting_.get(); }
  tk::Frame& frame() { return *frame_; }
  tk::ScrollableFrame& scroll() { return *scroll_; }

 private:
  void clear_list();
  void rebuild(const std::vector<SDCard>& cards);
  std::unique_ptr<CardRow> build_row(const SDCard& card, bool first);

  std::function<void(const std::string&)> on_eject_one_;
  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Label> heading_;
  std::unique_ptr<tk::ScrollableFrame> scroll_;
  // The C++ side of the rows on screen (their callbacks live here).
  std::vector<std::unique_ptr<CardRow>> rows_;
  std::unique_ptr<tk::Label> waiting_;
  // The tick of each listed card by its key (mount point and serial).
  std::map<std::string, bool> ticks_;
  // What the latest render showed of each card, in list order.
  std::vector<std::string> shown_;
  bool rendered_ = false;
};

}  // namespace quorvel
