#pragma once
// Hands calls to the UI thread from any thread.
//
// post() is safe from every thread, never blocks for long and keeps the order
// of the calls of one thread. The calls run on the UI thread inside the Tk
// event loop. Many posts between two turns of the loop cost one wake-up; the
// UI side runs them for at most about 8 ms per turn and leaves the rest for
// when the loop is idle, so a flood of posts cannot starve timers and redraws.
// After the interpreter is gone, post() drops the call and returns false.

#include <tcl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel::tk {

class PostQueue;

// A copyable handle for posting; cheap to keep in background threads.
class UiPoster {
 public:
  UiPoster() = default;
  explicit UiPoster(std::shared_ptr<PostQueue> queue) : queue_(std::move(queue)) {}
  // Any thread. False when the call was dropped (no interpreter any more).
  bool post(std::function<void()> call) const;

 private:
  std::shared_ptr<PostQueue> queue_;
};

// The queue behind UiPoster. Owned by the Interp; used through UiPoster.
class PostQueue : public std::enable_shared_from_this<PostQueue> {
 public:
  using ErrorSink = std::function<void(const std::string&)>;
  // UI thread: `on_error` receives the text of a call that threw.
  PostQueue(Tcl_ThreadId ui_thread, ErrorSink on_error);
  ~PostQueue();

  bool post(std::function<void()> call);
  // UI thread: runs queued calls until the queue is empty or the budget is
  // spent; what is left runs from an idle handler.
  void drain();
  // UI thread: drops queued calls and stops taking new ones.
  void close();

  static constexpr std::chrono::milliseconds kTurnBudget{8};

 private:
  static int event_proc(Tcl_Event* event, int flags);
  static int is_own_event(Tcl_Event* event, ClientData self);
  static void idle_proc(ClientData self);

  const Tcl_ThreadId ui_thread_;
  const ErrorSink on_error_;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;  // guarded by mutex_
  bool drain_due_ = false;                   // guarded by mutex_: an event or idle drain is on its way
  bool closed_ = false;                      // guarded by mutex_
  bool idle_armed_ = false;                  // UI thread only
};

}  // namespace quorvel::tk
