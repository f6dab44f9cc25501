/*
 * Turns each call of a run into one RunRecord and queues it, and shortens a drained backlog before
 * it is drawn. The six overrides fill only the fields their kind uses, leave the rest at their
 * defaults and pass through put(), which stamps the run number. fold_progress works on a plain
 * deque in place and touches no queue.
 */
#include "gui/run_record.h"

#include <unordered_map>

namespace quorvel {

void QueuedRunEvents::put(RunRecord record) {
  record.run = run_;
  records_.put(std::move(record));
}

void QueuedRunEvents::row_listed(const std::string& row_id, const std::string& title, RowKind kind, Unit unit,
                                 int64_t photos_total, int64_t videos_total) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowListed;
  r.row_id = row_id;
  r.title = title;
  r.row_kind = kind;
  r.unit = unit;
  r.photos_total = photos_total;
  r.videos_total = videos_total;
  put(std::move(r));
}

void QueuedRunEvents::row_progress(const std::string& row_id, const Progress& progress) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowProgress;
  r.row_id = row_id;
  r.progress = progress;
  put(std::move(r));
}

void QueuedRunEvents::row_guard(const std::string& row_id, const GuardReading& reading) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowGuard;
  r.row_id = row_id;
  r.guard = reading;
  put(std::move(r));
}

void QueuedRunEvents::row_ended(const std::string& row_id, RowEnd end, const std::vector<std::string>& reasons) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRowEnded;
  r.row_id = row_id;
  r.row_end = end;
  r.details = reasons;
  put(std::move(r));
}

void QueuedRunEvents::run_phase(RunPhase phase, const std::string& date) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRunPhase;
  r.run_phase = phase;
  r.date = date;
  put(std::move(r));
}

void QueuedRunEvents::run_ended(RunEnd end, const std::vector<std::string>& details) {
  RunRecord r;
  r.kind = RunRecord::Kind::kRunEnded;
  r.run_end = end;
  r.details = details;
  put(std::move(r));
}

void fold_progress(std::deque<RunRecord>& records) {
  std::deque<RunRecord> folded;
  // Row id -> the place in `folded` of its last progress, while no other
  // record of that row has come after it.
  std::unordered_map<std::string, size_t> open_progress;
  for (RunRecord& record : records) {
    if (record.kind != RunRecord::Kind::kRowProgress) {
      // Another kind of record closes the row's open progress, so a later figure is never moved
      // ahead of it. Records without a row id, such as a run phase, close nothing: progress may
      // fold across them into its earlier place.
      if (!record.row_id.empty()) open_progress.erase(record.row_id);
      folded.push_back(std::move(record));
      continue;
    }
    auto it = open_progress.find(record.row_id);
    if (it == open_progress.end()) {
      // An index rather than a pointer or iterator: it stays right while folded grows, as records
      // are only appended.
      open_progress.emplace(record.row_id, folded.size());
      folded.push_back(std::move(record));
      continue;
    }
    RunEvents::Progress& earlier = folded[it->second].progress;
    RunEvents::Progress& later = record.progress;
    // Each gap in the later record is filled from the earlier one before it replaces it. Photos 5,
    // then videos 2 alone, becomes photos 5 and videos 2; dropping the earlier record outright
    // would lose the 5.
    if (!later.photos_done) later.photos_done = earlier.photos_done;
    if (!later.videos_done) later.videos_done = earlier.videos_done;
    if (!later.phase) later.phase = earlier.phase;
    if (!later.photos_checked) later.photos_checked = earlier.photos_checked;
    if (!later.videos_checked) later.videos_checked = earlier.videos_checked;
    if (later.current_file.empty()) later.current_file = earlier.current_file;
    // Only the progress is replaced, so the merged record keeps the earlier one's place in the
    // order.
    earlier = std::move(later);
  }
  records.swap(folded);
}

}  // namespace quorvel
