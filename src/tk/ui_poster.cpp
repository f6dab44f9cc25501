#include "tk/ui_poster.h"

#include <exception>

namespace quorvel::tk {

namespace {

// Tcl copies nothing: the event is allocated here and freed by Tcl after it
// has been serviced. It keeps the queue alive until then.
struct WakeEvent {
  Tcl_Event header;
  PostQueue* queue;
};

}  // namespace

bool UiPoster::post(std::function<void()> call) const { return queue_ && queue_->post(std::move(call)); }

PostQueue::PostQueue(Tcl_ThreadId ui_thread, ErrorSink on_error)
    : ui_thread_(ui_thread), on_error_(std::move(on_error)) {}

PostQueue::~PostQueue() = default;

bool PostQueue::post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  calls_.push_back(std::move(call));
  if (drain_due_) return true;
  drain_due_ = true;
  // A real event, not only an alert: an alert alone does not wake a
  // Tcl_DoOneEvent that is blocked waiting.
  auto* event = reinterpret_cast<WakeEvent*>(ckalloc(sizeof(WakeEvent)));
  event->header.proc = &PostQueue::event_proc;
  event->header.nextPtr = nullptr;
  event->queue = this;
  Tcl_ThreadQueueEvent(ui_thread_, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(ui_thread_);
  return true;
}

int PostQueue::event_proc(Tcl_Event* event, int) {
  reinterpret_cast<WakeEvent*>(event)->queue->drain();
  return 1;
}

int PostQueue::is_own_event(Tcl_Event* event, ClientData self) {
  return event->proc == &PostQueue::event_proc &&
         reinterpret_cast<WakeEvent*>(event)->queue == static_cast<PostQueue*>(self);
}

void PostQueue::idle_proc(ClientData self) {
  auto* queue = static_cast<PostQueue*>(self);
  queue->idle_armed_ = false;
  queue->drain();
}

void PostQueue::drain() {
  const auto deadline = std::chrono::steady_clock::now() + kTurnBudget;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (calls_.empty() || closed_) {
        drain_due_ = false;
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // drain_due_ stays set: the idle handler is the drain on its way.
        if (!idle_armed_) {
          idle_armed_ = true;
          Tcl_DoWhenIdle(&PostQueue::idle_proc, this);
        }
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    try {
      call();
    } catch (const std::exception& e) {
      on_error_(e.what());
    } catch (...) {
      on_error_("unknown exception in a posted call");
    }
  }
}

void PostQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(calls_);
  }
  Tcl_DeleteEvents(&PostQueue::is_own_event, this);
  if (idle_armed_) Tcl_CancelIdleCall(&PostQueue::idle_proc, this);
  idle_armed_ = false;
  // The dropped calls are destroyed here, on the UI thread.
}

}  // namespace quorvel::tk
