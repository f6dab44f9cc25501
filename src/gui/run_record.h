#pragma once
// What a run told the window, as one typed record per call of RunEvents,
// and the RunEvents of the window's runs: they queue the records for the UI
// thread's queue poll, which draws them in the order they were told. No Tk.
//
// QueuedRunEvents: any thread may tell; only the UI thread takes.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/run_events.h"
#include "utils/safe_queue.h"

namespace quorvel {

struct RunRecord {
  enum class Kind { kRowListed, kRowProgress, kRowGuard, kRowEnded, kRunPhase, kRunEnded };
  Kind kind = Kind::kRowProgress;
  std::string row_id;
  // kRowListed
  std::string title;
  RunEvents::RowKind row_kind = RunEvents::RowKind::kCard;
  RunEvents::Unit unit = RunEvents::Unit::kBytes;
  int64_t photos_total = 0;
  int64_t videos_total = 0;
  // kRowProgress
  RunEvents::Progress progress;
  // kRowGuard
  RunEvents::GuardReading guard;
  // kRowEnded
  RunEvents::RowEnd row_end = RunEvents::RowEnd::kDone;
  // kRunPhase
  RunEvents::RunPhase run_phase = RunEvents::RunPhase::kScanning;
  std::string date;
  // kRunEnded
  RunEvents::RunEnd run_end = RunEvents::RunEnd::kDone;
  // kRowEnded: the reasons; kRunEnded: the failures or the refusal.
  std::vector<std::string> details;
  // The run that told it, by the window's count of its accepted starts.
  uint64_t run = 0;
};

// The RunEvents of one run: each record, stamped with the run's number,
// goes onto a queue the window's runs share, so the window can tell an
// earlier run's late records from the current run's.
class QueuedRunEvents : public RunEvents {
 public:
  QueuedRunEvents(SafeQueue<RunRecord>& records, uint64_t run) : records_(records), run_(run) {}
  uint64_t run() const { return run_; }

  void row_listed(const std::string& row_id, const std::string& title, RowKind kind, Unit unit,
                  int64_t photos_total, int64_t videos_total) override;
  void row_progress(const std::string& row_id, const Progress& progress) override;
  void row_guard(const std::string& row_id, const GuardReading& reading) override;
  void row_ended(const std::string& row_id, RowEnd end, const std::vector<std::string>& reasons) override;
  void run_phase(RunPhase phase, const std::string& date) override;
  void run_ended(RunEnd end, const std::vector<std::string>& details) override;

 private:
  void put(RunRecord record);

  SafeQueue<RunRecord>& records_;
  const uint64_t run_;
};

// Folds a backlog before the rows are drawn: a row's progress records that
// follow each other with nothing else of that row in between collapse into
// the last one (an absent figure or phase taking the earlier record's), so
// a flood of progress costs one redraw per row. What the rows finally show
// is unchanged. The records of one row keep their order.
void fold_progress(std::deque<RunRecord>& records);

}  // namespace quorvel
