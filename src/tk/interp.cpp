#include "tk/interp.h"

#include <tk.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "utils/logger.h"

namespace quorvel::tk {

namespace {

// The std::function behind a Tcl command, owned by Tcl (freed by the delete
// proc) so that Tcl can never call into a freed function.
struct CommandData {
  Interp* interp;
  CommandFn fn;
};

int command_trampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* command = static_cast<CommandData*>(data);
  try {
    Args args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.push_back(text_of(objv[i]));
    Obj result(command->fn(args));
    Tcl_SetObjResult(interp, result.get());
    return TCL_OK;
  } catch (const std::exception& e) {
    Obj message(std::string_view(e.what()));
    Tcl_SetObjResult(interp, message.get());
  } catch (...) {
    Obj message("unknown C++ exception");
    Tcl_SetObjResult(interp, message.get());
  }
  return TCL_ERROR;
}

void delete_command_data(ClientData data) { delete static_cast<CommandData*>(data); }

std::once_flag tcl_process_setup;

}  // namespace

struct Interp::Timer {
  Interp* interp;
  TimerId id;
  Tcl_TimerToken token;
  std::function<void()> fn;
};

Command::Command(Command&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)), name_(std::move(other.name_)) {}

Command& Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    reset();
    interp_ = std::exchange(other.interp_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

Command::~Command() { reset(); }

void Command::reset() {
  if (interp_) interp_->delete_command(name_);
  interp_ = nullptr;
}

Interp::Interp() {
  std::call_once(tcl_process_setup, [] { Tcl_FindExecutable(nullptr); });
  ui_thread_ = Tcl_GetCurrentThread();
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK) {
    std::string message = text_of(Tcl_GetObjResult(interp_));
    Tcl_DeleteInterp(interp_);
    throw TclError("Tcl could not start: " + message);
  }
  // File names with Chinese break under LANG=C otherwise.
  call({"encoding", "system", "utf-8"});
  // fontconfig picks Japanese glyph forms for Han characters unless told the
  // language; the texts are Traditional Chinese.
  setenv("FC_LANG", "zh-tw", /*overwrite=*/0);
  // Tk names the window's class after argv0 ("Quorvel"), which desktops use to
  // match the window with its menu entry and icon; unset it would be "Tk".
  Tcl_SetVar(interp_, "argv0", "quorvel", TCL_GLOBAL_ONLY);
  if (Tk_Init(interp_) != TCL_OK) {
    std::string message = text_of(Tcl_GetObjResult(interp_));
    Tcl_DeleteInterp(interp_);
    throw DisplayError(message);
  }
  call({"namespace", "eval", "::quorvel", ""});
  error_handler_ = [](const std::string& message) { logger.error("Tk Error: " + message); };
  post_queue_ =
      std::make_shared<PostQueue>(ui_thread_, [this](const std::string& message) { report_error(message); });
  // Without this an error in a binding or timer opens Tk's dialog, which
  // blocks the whole window.
  bgerror_command_ = create_named_command("::quorvel::bgerror", [this](const Args& args) {
    report_error(args.empty() ? std::string("unknown error") : args[0]);
    return std::string();
  });
  call({"interp", "bgerror", "", bgerror_command_.name()});
  fonts_ = FontMapper(call_list({"font", "families"}));
}

Interp::~Interp() {
  post_queue_->close();
  for (auto& [id, timer] : timers_) Tcl_DeleteTimerHandler(timer->token);
  timers_.clear();
  bgerror_command_ = Command();
  if (Tk_GetNumMainWindows() > 0) {
    try {
      call({"destroy", "."});
    } catch (const TclError&) {
      // Already going away; nothing left to release.
    }
  }
  Tcl_DeleteInterp(interp_);
}

void Interp::require_ui_thread() const {
  if (!on_ui_thread()) throw std::logic_error("Tcl called from a thread other than the UI thread");
}

std::string Interp::call(const std::vector<Obj>& words) { return text_of(call_obj(words).get()); }

Obj Interp::call_obj(const std::vector<Obj>& words) {
  require_ui_thread();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Obj& word : words) objv.push_back(word.get());
  // Keep the interpreter alive if the call deletes it (it never should).
  Tcl_Preserve(interp_);
  const int status = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  Obj result = Obj::adopt(Tcl_GetObjResult(interp_));
  Tcl_ResetResult(interp_);
  Tcl_Release(interp_);
  if (status != TCL_OK) throw TclError(result.str());
  return result;
}

std::vector<std::string> Interp::call_list(const std::vector<Obj>& words) {
  Obj result = call_obj(words);
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp_, result.get(), &count, &items) != TCL_OK) {
    std::string message = text_of(Tcl_GetObjResult(interp_));
    Tcl_ResetResult(interp_);
    throw TclError(message);
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(text_of(items[i]));
  return out;
}

Command Interp::create_command(const std::string& hint, CommandFn fn) {
  return create_named_command("::quorvel::" + hint + std::to_string(++next_command_), std::move(fn));
}

Command Interp::create_named_command(const std::string& name, CommandFn fn) {
  require_ui_thread();
  auto* data = new CommandData{this, std::move(fn)};
  Tcl_Obj* name_obj = new_text_obj(name);
  Tcl_IncrRefCount(name_obj);
  // Creating ::a::b needs the namespace ::a to exist.
  Tcl_CreateObjCommand(interp_, Tcl_GetString(name_obj), &command_trampoline, data, &delete_command_data);
  Tcl_DecrRefCount(name_obj);
  return Command(this, name);
}

void Interp::delete_command(const std::string& name) {
  Tcl_Obj* name_obj = new_text_obj(name);
  Tcl_IncrRefCount(name_obj);
  Tcl_DeleteCommand(interp_, Tcl_GetString(name_obj));
  Tcl_DecrRefCount(name_obj);
}

TimerId Interp::after(int ms, std::function<void()> fn) {
  require_ui_thread();
  const TimerId id = ++next_timer_;
  auto timer = std::make_unique<Timer>(Timer{this, id, nullptr, std::move(fn)});
  timer->token = Tcl_CreateTimerHandler(ms, &Interp::timer_proc, timer.get());
  timers_.emplace(id, std::move(timer));
  return id;
}

void Interp::cancel_timer(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  Tcl_DeleteTimerHandler(found->second->token);
  timers_.erase(found);
}

void Interp::timer_proc(ClientData data) {
  auto* timer = static_cast<Timer*>(data);
  Interp* self = timer->interp;
  // Take the timer out before running it: the function may arm new timers
  // or cancel others.
  std::function<void()> fn = std::move(timer->fn);
  self->timers_.erase(timer->id);
  try {
    fn();
  } catch (const std::exception& e) {
    self->report_error(e.what());
  } catch (...) {
    self->report_error("unknown exception in a timer");
  }
}

void Interp::run_main_loop() {
  require_ui_thread();
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Interp::process_pending() {
  require_ui_thread();
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

Obj Interp::font(const FontDef& def) const {
  // Negative sizes are pixels, so the look does not depend on the screen's
  // points-per-pixel setting.
  return Obj::list({font_family(def.family), -def.size, def.bold ? "bold" : "normal"});
}

void Interp::set_error_handler(std::function<void(const std::string&)> handler) {
  error_handler_ = std::move(handler);
}

void Interp::report_error(const std::string& message) {
  try {
    if (error_handler_) error_handler_(message);
  } catch (...) {
    // The handler is the last resort; nothing may escape into Tcl.
  }
}

}  // namespace quorvel::tk
