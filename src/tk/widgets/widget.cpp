/*
 * Holds what the widgets share: a unique Tk path, thin wrappers that put the path into Tk
 * commands, and the C++ callbacks. A callback becomes a Tcl command through own_command(), and
 * bind() and bind_beside() attach that command to an event. The commands are kept in commands_ and
 * so last as long as the widget object, independent of the Tk window.
 */
#include "tk/widgets/widget.h"

namespace quorvel::tk {

namespace {
// Tk paths only have to be unique; a process-wide counter on the UI thread.
unsigned long long next_child = 0;
}  // namespace

// Tk makes the window "." itself, so it is just configured here and not created.
RootWidget::RootWidget(Interp& interp, const std::string& background) : Widget(interp, ".", background) {
  configure({"-background", background});
}

// Records the path without creating a window: the derived constructor must run the Tk command that
// creates it before other calls use the path.
Widget::Widget(Interp& interp, std::string path, std::string content_bg)
    : interp_(&interp), path_(std::move(path)), content_bg_(std::move(content_bg)) {}

// Each call uses up a number, so two calls give two different paths. The first child of "." is
// ".w1", and a child of that could be ".w1.w2".
std::string Widget::child_path() const {
  const std::string name = "w" + std::to_string(++next_child);
  return path_ == "." ? "." + name : path_ + "." + name;
}

void Widget::grid(const std::vector<Obj>& options) {
  std::vector<Obj> words{"grid", "configure", path_};
  words.insert(words.end(), options.begin(), options.end());
  interp_->call(words);
}

void Widget::pack(const std::vector<Obj>& options) {
  std::vector<Obj> words{"pack", "configure", path_};
  words.insert(words.end(), options.begin(), options.end());
  interp_->call(words);
}

void Widget::place(const std::vector<Obj>& options) {
  std::vector<Obj> words{"place", "configure", path_};
  words.insert(words.end(), options.begin(), options.end());
  interp_->call(words);
}

// Unlike "grid forget", this lets Tk remember the cell options for a later grid call.
void Widget::grid_remove() { interp_->call({"grid", "remove", path_}); }

void Widget::configure(const std::vector<Obj>& options) {
  std::vector<Obj> words{path_, "configure"};
  words.insert(words.end(), options.begin(), options.end());
  interp_->call(words);
}

std::string Widget::cget(const std::string& option) { return interp_->call({path_, "cget", option}); }

bool Widget::exists() const { return interp_->call({"winfo", "exists", path_}) == "1"; }

// Tk removes the windows inside this one too. The callbacks stay registered until the C++ object
// goes.
void Widget::destroy() {
  if (exists()) interp_->call({"destroy", path_});
}

// The name comes from the element just added, and a later call may move the vector's elements, so
// a caller that needs it for longer should copy it.
const std::string& Widget::own_command(const std::string& hint, CommandFn fn) {
  commands_.push_back(interp_->create_command(hint, std::move(fn)));
  return commands_.back().name();
}

// Binding the same sequence on the same target again replaces the script in Tk, while the earlier
// command stays in commands_.
void Widget::bind(const std::string& sequence, std::function<void(const Args&)> fn,
                  const std::vector<std::string>& fields, const std::string& target) {
  const std::string& name = own_command("bind", [fn = std::move(fn)](const Args& args) {
    fn(args);
    return std::string();
  });
  // The script is a list of fixed words: our command and %-fields, which
  // Tk substitutes as single list elements.
  std::vector<Obj> script{name};
  for (const std::string& field : fields) script.emplace_back(field);
  interp_->call({"bind", target.empty() ? path_ : target, sequence, Obj::list(script)});
}

void Widget::bind_beside(const std::string& sequence, std::function<void(const Args&)> fn,
                         const std::vector<std::string>& fields, const std::string& target) {
  const std::string name = own_command("bind", [fn = std::move(fn)](const Args& args) {
    fn(args);
    return std::string();
  });
  std::string words = name;
  for (const std::string& field : fields) words += " " + field;
  // The leading "+" makes Tk append to the existing script. With the fields "%W" and "1" the added
  // part is "if {[llength [info commands NAME]]} {NAME %W 1}", so once the command is deleted with
  // its widget the leftover script does nothing instead of raising an error. The words are joined
  // as plain text, hence the ban on blanks in fields.
  interp_->call({"bind", target, sequence, "+if {[llength [info commands " + name + "]]} {" + words + "}"});
}

std::string resolve_colour(const std::optional<std::string>& colour, const Widget& parent) {
  return colour ? *colour : parent.content_bg();
}

}  // namespace quorvel::tk
