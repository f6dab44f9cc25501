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
  bind_wheel_on(canvas_);
  bind_wheel_on(content_->path());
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

void ScrollableFrame::bind_wheel(Widget& widget) { bind_wheel_on(widget.path()); }

void ScrollableFrame::bind_wheel_on(const std::string& tk_path) {
  // X11 reports the wheel as buttons 4 and 5; macOS as <MouseWheel> with a
  // delta in lines.
  bind(
      "<Button-4>", [this](const Args&) { scroll(-1); }, {}, tk_path);
  bind(
      "<Button-5>", [this](const Args&) { scroll(1); }, {}, tk_path);
  bind(
      "<MouseWheel>",
      [this](const Args& a) {
        const int delta = std::stoi(a.at(0));
        scroll(delta > 0 ? -1 : 1);
      },
      {"%D"}, tk_path);
}

}  // namespace quorvel::tk
