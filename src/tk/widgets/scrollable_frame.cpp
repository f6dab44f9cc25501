#include "tk/widgets/scrollable_frame.h"

namespace quorvel::tk {

class ScrollableFrame::Content : public Widget {
 public:
  Content(Interp& interp, std::string path, std::string bg)
      : Widget(interp, std::move(path), std::move(bg)) {}
};

ScrollableFrame::ScrollableFrame(Widget& parent, const ScrollableFrameOptions& options)
    : Frame(parent, FrameOptions{options.fg_color, options.corner_radius, options.width, options.height}) {
  // The rounded corners stay visible: the scrolled area sits inside them.
  const int inset = options.corner_radius / 2 + 2;
  interp().call({"grid", "propagate", path(), 0});
  canvas_ = child_path();
  interp().call({"canvas", canvas_, "-background", content_bg(), "-borderwidth", 0, "-highlightthickness", 0,
                 "-width", 1, "-height", 1});
  interp().call({"grid", canvas_, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", Obj::list({inset, 0}),
                 "-pady", inset});
  interp().call({"grid", "columnconfigure", path(), 0, "-weight", 1});
  interp().call({"grid", "rowconfigure", path(), 0, "-weight", 1});
  scrollbar_ = std::make_unique<AutoScrollbar>(*this, canvas_, 0, 1);
  interp().call({canvas_, "configure", "-yscrollcommand", scrollbar_->scroll_command()});

  content_ = std::make_unique<Content>(interp(), canvas_ + ".content", content_bg());
  interp().call(
      {"frame", content_->path(), "-background", content_bg(), "-borderwidth", 0, "-highlightthickness", 0});
  interp().call(
      {canvas_, "create", "window", 0, 0, "-window", content_->path(), "-anchor", "nw", "-tags", "content"});
  // The scrolled region follows the content's size; the content follows
  // the canvas's width.
  bind(
      "<Configure>",
      [this](const Args&) {
        interp().call({canvas_, "configure", "-scrollregion", interp().call({canvas_, "bbox", "all"})});
      },
      {}, content_->path());
  bind(
      "<Configure>",
      [this](const Args& a) {
        interp().call({canvas_, "itemconfigure", "content", "-width", a.at(0)});
      },
      {"%w"}, canvas_);
  bind_wheel();
}

void ScrollableFrame::scroll_to_top() { interp().call({canvas_, "yview", "moveto", 0}); }

void ScrollableFrame::scroll(int units) {
  // Nothing to scroll while everything is visible (Tk would still move).
  if (!scrollbar_->shown()) return;
  interp().call({canvas_, "yview", "scroll", units, "units"});
}

std::pair<double, double> ScrollableFrame::view() {
  auto parts = interp().call_list({canvas_, "yview"});
  return {std::stod(parts.at(0)), std::stod(parts.at(1))};
}

void ScrollableFrame::keep_view_at(double first) {
  if (first <= 0) return;  // a new list starts at its top anyway
  // The content's size and the scrolled region follow at idle time.
  interp().call({"update", "idletasks"});
  interp().call({canvas_, "configure", "-scrollregion", interp().call({canvas_, "bbox", "all"})});
  interp().call({canvas_, "yview", "moveto", first});
}

bool ScrollableFrame::holds(const std::string& tk_path) const {
  return tk_path == canvas_ || tk_path.rfind(canvas_ + ".", 0) == 0;
}

void ScrollableFrame::bind_wheel() {
  // The rows fill the list, so the pointer is mostly over a row's widgets:
  // bound on the toplevel's tag, which every widget in the window passes its
  // events through, beside the bindings of the window's other lists. X11
  // reports the wheel as buttons 4 and 5; macOS and Windows as <MouseWheel>
  // with a signed delta.
  const std::string toplevel = interp().call({"winfo", "toplevel", path()});
  auto wheel = [this](const Args& a) {
    if (holds(a.at(0))) scroll(std::stoi(a.at(1)) > 0 ? -1 : 1);
  };
  bind_beside("<Button-4>", wheel, {"%W", "1"}, toplevel);
  bind_beside("<Button-5>", wheel, {"%W", "-1"}, toplevel);
  bind_beside("<MouseWheel>", wheel, {"%W", "%D"}, toplevel);
}

}  // namespace quorvel::tk
