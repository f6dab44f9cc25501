#pragma once
// The copy guard's pause told as a reading of a row: each redraw reports the
// guard's word, temperature and IOPS, paused while it holds the transfer
// back and not paused when the pause ends. The row keeps its bar; the
// transfer's next progress replaces what it shows.
//
// Used on the card thread that waits.

#include <string>

#include "core/run_events.h"
#include "core/system_guard.h"

namespace quorvel {

class TaskRowGuardDisplay : public GuardDisplay {
 public:
  TaskRowGuardDisplay(RunEvents& events, std::string task_id) : events_(events), task_id_(std::move(task_id)) {}

  void show(const std::string& speed, const std::string& iops, const std::string& temp,
            const std::string& status) override;
  void refresh() override;

 private:
  RunEvents& events_;
  std::string task_id_;
  RunEvents::GuardReading reading_;
};

}  // namespace quorvel
