#pragma once
// Folding a backlog of task records before the rows are drawn: a row's
// progress updates that follow each other with nothing else of that task in
// between collapse into the last one (an absent figure taking the value of
// the earlier record), so a flood of progress lines costs one redraw per row
// instead of one per line. What the rows finally show is unchanged.

#include <deque>

#include "utils/logger.h"

namespace quorvel {

// Folds the updates in place; the records of one task keep their order.
void fold_task_updates(std::deque<TaskRecord>& records);

}  // namespace quorvel
