#pragma once
// The base of the themed widget kit: one Tk window, the C++ callbacks bound
// to it, and the colour its children take as their background.
//
// Widgets are created, used and destroyed on the UI thread only. Destroying
// the C++ object removes its callbacks but leaves the Tk window to Tk (a
// parent's destruction takes its children); destroy() removes the window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace quorvel::tk {

class Widget {
 public:
  virtual ~Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  const std::string& path() const { return path_; }
  Interp& interp() const { return *interp_; }
  // The colour that "transparent" children of this widget paint with.
  const std::string& content_bg() const { return content_bg_; }

  // Geometry managers, with options passed on unchanged.
  void grid(const std::vector<Obj>& options);
  void pack(const std::vector<Obj>& options);
  void place(const std::vector<Obj>& options);
  void grid_remove();
  void configure(const std::vector<Obj>& options);
  std::string cget(const std::string& option);
  bool exists() const;
  void destroy();

  // Runs `fn` on a Tk event of `target` (a Tk path; "" = this widget) with
  // the %-fields asked for (such as "%W", "%x") substituted as arguments.
  void bind(const std::string& sequence, std::function<void(const Args&)> fn,
            const std::vector<std::string>& fields = {}, const std::string& target = "");
  // As bind, but added beside the target's other bindings of `sequence`
  // instead of replacing them, and doing nothing once this widget object is
  // gone (a toplevel's binding outlives the widgets inside it). The fields
  // must be plain %-fields or words without blanks.
  void bind_beside(const std::string& sequence, std::function<void(const Args&)> fn,
                   const std::vector<std::string>& fields, const std::string& target);
  // A Tcl command running `fn`, alive as long as this widget object.
  const std::string& own_command(const std::string& hint, CommandFn fn);

  // A fresh Tk path for a child of this widget.
  std::string child_path() const;

 protected:
  Widget(Interp& interp, std::string path, std::string content_bg);
  void set_content_bg(std::string colour) { content_bg_ = std::move(colour); }

 private:
  Interp* interp_;
  std::string path_;
  std::string content_bg_;
  std::vector<Command> commands_;
};

// The top-level window "." with the given background.
class RootWidget : public Widget {
 public:
  RootWidget(Interp& interp, const std::string& background);
};

// The background that a child with an optional colour paints with: its own
// colour when given, else its parent's ("transparent").
std::string resolve_colour(const std::optional<std::string>& colour, const Widget& parent);

}  // namespace quorvel::tk
