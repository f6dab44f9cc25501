#pragma once
// The one Tcl/Tk interpreter of the program, on the UI thread.
//
// Every Tcl call is an argument vector (Tcl_EvalObjv); no script is ever
// built from strings, so text from outside (file names, card names) is shown
// literally and never evaluated. C++ callbacks become Tcl commands that own a
// std::function; exceptions never cross Tcl's C frames. Errors of bindings and
// timers go to the event bus as ERROR lines instead of Tk's blocking dialog.
//
// Create, use and destroy on one thread (the UI thread); only poster() may be
// used from other threads.

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tk/fonts.h"
#include "tk/tcl_obj.h"
#include "tk/ui_poster.h"

namespace quorvel::tk {

// A Tcl call failed; what() is the interpreter's error text.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Tk could not start, in practice because there is no display.
class DisplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Interp;

// A Tcl command backed by a C++ function; the command is deleted with this
// object (UI thread).
class Command {
 public:
  Command() = default;
  Command(Interp* interp, std::string name) : interp_(interp), name_(std::move(name)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  ~Command();
  // The fully qualified command name, usable as a Tcl word.
  const std::string& name() const { return name_; }

 private:
  void reset();
  Interp* interp_ = nullptr;
  std::string name_;
};

using TimerId = uint64_t;
using Args = std::vector<std::string>;
// A command's arguments (without the command name) -> its result text.
using CommandFn = std::function<std::string(const Args& args)>;

class Interp {
 public:
  // Starts Tcl and Tk. Throws DisplayError without a display, TclError when
  // Tcl itself cannot start.
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Calls one Tcl command with these words; returns its result as text.
  // Throws TclError with the interpreter's message when the call fails.
  std::string call(const std::vector<Obj>& words);
  // The same, result as a Tcl value (for lists).
  Obj call_obj(const std::vector<Obj>& words);
  std::vector<std::string> call_list(const std::vector<Obj>& words);

  // A new command named ::quorvel::<hint><n> running `fn`.
  Command create_command(const std::string& hint, CommandFn fn);
  // A command with exactly this (qualified) name, replacing any existing one.
  Command create_named_command(const std::string& name, CommandFn fn);

  // Runs `fn` once after `ms` milliseconds (0: as soon as the loop turns).
  TimerId after(int ms, std::function<void()> fn);
  void cancel_timer(TimerId id);

  // For handing calls over from other threads.
  UiPoster poster() const { return UiPoster(post_queue_); }
  void post(std::function<void()> call) const { poster().post(std::move(call)); }

  // Runs the event loop until every Tk main window is gone.
  void run_main_loop();
  // Processes every pending event without waiting (tests, start-up).
  void process_pending();

  // The family to use for a wanted one: itself when installed, else a
  // present family of the same kind.
  std::string font_family(const std::string& wanted) const { return fonts_.family_for(wanted); }
  // A Tk font description for the definition, with the family mapped.
  Obj font(const FontDef& def) const;

  // What happens with errors of bindings, timers and posted calls. The
  // default logs "Tk Error: {message}" through the bus.
  void set_error_handler(std::function<void(const std::string&)> handler);
  void report_error(const std::string& message);

  bool on_ui_thread() const { return Tcl_GetCurrentThread() == ui_thread_; }
  Tcl_Interp* raw() const { return interp_; }

 private:
  friend class Command;
  struct Timer;
  static void timer_proc(ClientData data);
  void require_ui_thread() const;
  void delete_command(const std::string& name);

  Tcl_Interp* interp_ = nullptr;
  Tcl_ThreadId ui_thread_;
  std::shared_ptr<PostQueue> post_queue_;
  FontMapper fonts_;
  std::function<void(const std::string&)> error_handler_;
  uint64_t next_command_ = 0;
  TimerId next_timer_ = 0;
  std::map<TimerId, std::unique_ptr<Timer>> timers_;
  Command bgerror_command_;
};

}  // namespace quorvel::tk
