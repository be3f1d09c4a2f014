#pragma once

// What the level manager does to one user record as the walk reads it: totals and top lists,
// lottery, winners list, mass edit, auto-adjust, the counters and the log line, always in this
// order; then what changed goes to the run's list of changes, to be written at the commit.

#include <cstdint>

#include "common/user_record.h"
#include "quorvint/run.h"

namespace qv {

// Records are handed in file order; `position` is the record's place in the users file,
// counted from 0, by which the lottery knows its winners.
void record_pass(Run& run, UserRecord& record, std::int64_t position);

}  // namespace qv
