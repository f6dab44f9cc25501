#pragma once
// The About window: the program's name and version, the release notes in a
// scrollable list, and a footer with a button that opens the product's web
// site. Not modal: the main window stays usable while it is open.
//
// UI thread only. Shows fixed content; the main window keeps one instance.

#include <memory>
#include <string>
#include <vector>

#include "gui/child_window.h"
#include "tk/widgets/button.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/scrollable_frame.h"

namespace quorvel {

class AboutWindow {
 public:
  // Builds the window above `parent` for `version` ("1.0" when empty) and
  // gives it the keyboard focus.
  AboutWindow(tk::Widget& parent, const std::string& version = "1.0");

  bool exists() const { return window_->exists(); }
  void bring_to_front() { window_->bring_to_front(); }

  // Appends one release entry to `container`: its title, then one bulleted,
  // wrapped line per change.
  void _add_release_note(tk::Widget& container, const std::string& title,
                         const std::vector<std::string>& changes);

  // ---- Views for tests
  ChildWindow& window() { return *window_; }
  tk::ScrollableFrame& notes() { return *notes_; }
  tk::Button& btn_site() { return *btn_site_; }
  // Every label's text in the order built: heading, footer, release notes.
  std::vector<std::string> texts();

 private:
  void build_heading();
  void build_notes();
  void build_footer();

  template <class W, class... Args>
  W& add(Args&&... args) {
    auto widget = std::make_unique<W>(std::forward<Args>(args)...);
    W& kept = *widget;
    widgets_.push_back(std::move(widget));
    return kept;
  }

  std::string version_;
  std::unique_ptr<ChildWindow> window_;
  tk::Frame* frame_ = nullptr;
  tk::ScrollableFrame* notes_ = nullptr;
  tk::Button* btn_site_ = nullptr;
  std::vector<std::unique_ptr<tk::Widget>> widgets_;
};

}  // namespace quorvel
