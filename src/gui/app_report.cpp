// The main window's "開啟報告" button: at the right of the status bar once a
// run has ended with its report written, hidden from the next start on. The
// page opens in the default browser; the log line of the run gives its path.

#include "gui/app.h"
#include "gui/report_opener.h"

namespace quorvel {

void App::build_report_button() {
  btn_report_ =
      std::make_unique<tk::Button>(*status_bar_, tk::ButtonOptions{.text = "開啟報告",
                                                                   .width = 90,
                                                                   .height = 22,
                                                                   .fg_color = std::string(C_BTN_GRAY),
                                                                   .hover_color = "#505055",
                                                                   .font = {"SF Pro Text", 12},
                                                                   .command = [this] { _open_report(); }});
}

void App::show_report_button() {
  // Absent when the run wrote none (refused, no cards, a report that failed).
  const std::optional<std::string> page = controller_.last_report();
  if (!page) return;
  if (report_page_.empty()) btn_report_->pack({"-side", "right", "-padx", tk::Obj::list({0, 15})});
  report_page_ = *page;
}

void App::hide_report_button() {
  if (report_page_.empty()) return;
  interp_.call({"pack", "forget", btn_report_->path()});
  report_page_.clear();
}

void App::_open_report() {
  if (!report_page_.empty()) open_report(report_page_);
}

}  // namespace quorvel
