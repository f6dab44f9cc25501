#pragma once
// The copy guard's pause shown on a card's task row: each redraw posts a
// "guard" task record whose status text is the row's new status line, such
// as "⏸ 過熱 | 61°C | IOPS 0", or "▶ 繼續寫入 | 40°C | IOPS 0" when the
// pause ends. The row keeps its bar; the transfer's next progress update
// replaces the line.
//
// Used on the card thread that waits; the record reaches the row through
// the event bus.

#include <string>

#include "core/system_guard.h"

namespace quorvel {

class TaskRowGuardDisplay : public GuardDisplay {
 public:
  explicit TaskRowGuardDisplay(std::string task_id) : task_id_(std::move(task_id)) {}

  void show(const std::string& speed, const std::string& iops, const std::string& temp,
            const std::string& status) override;
  void refresh() override;

  // The status line for these values.
  static std::string status_line(const std::string& iops, const std::string& temp, const std::string& status);

 private:
  std::string task_id_;
  std::string speed_ = "-";
  std::string line_;
};

}  // namespace quorvel
