/*
 * Starts the program in a fixed order: process-wide preparations, the instance lock, the settings,
 * the interpreter, then the app. A second start is known once the lock is tried, but is reported
 * only after the interpreter is made, since the message box needs one. `instance` lives until main
 * returns, so a lock it holds outlasts the app.
 */
#include <cstdio>
#include <memory>

#include "config/config.h"
#include "config/instance_lock.h"
#include "config/settings_manager.h"
#include "gui/app.h"
#include "platform/tool_folders.h"
#include "tk/interp.h"
#include "utils/allocator_limits.h"
#include "utils/logger.h"

namespace {

constexpr const char* kAlreadyRunning = "Quorvel 已在執行中，請使用已開啟的視窗。";

// A second start says so and ends; the first copy's window is left as it is.
void tell_already_running(quorvel::tk::Interp* interp) {
  std::fprintf(stderr, "%s\n", kAlreadyRunning);
  if (!interp) return;
  try {
    // Hides the root window, so that the message box stands alone.
    interp->call({"wm", "withdraw", "."});
    interp->call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Quorvel", "-message", kAlreadyRunning});
  } catch (const std::exception&) {
  }
}

}  // namespace

int main() {
  quorvel::limit_allocator_arenas();
  quorvel::put_tool_folders_first();
  // Before the settings are read: a second copy must not touch them.
  const quorvel::InstanceLock instance =
      quorvel::take_instance_lock(quorvel::SettingsManager::settings_file().parent_path());
  if (!instance.problem.empty()) {
    // Only a warning: `already_running` is false here, so the start goes on without a lock.
    std::fprintf(stderr, "Quorvel cannot hold its instance lock: %s\n", instance.problem.c_str());
  }
  if (!instance.already_running) quorvel::setup_config();
  std::unique_ptr<quorvel::tk::Interp> interp;
  try {
    interp = std::make_unique<quorvel::tk::Interp>();
  } catch (const std::exception& e) {
    // With no window to show, a second start still reports the running copy, on stderr alone.
    if (instance.already_running) {
      tell_already_running(nullptr);
      return 1;
    }
    std::fprintf(stderr, "Quorvel cannot open its window (no graphical display?): %s\n", e.what());
    return 1;
  }
  if (instance.already_running) {
    tell_already_running(interp.get());
    return 1;
  }
  {
    quorvel::App app(*interp);
    app.run();
  }
  return 0;
}
