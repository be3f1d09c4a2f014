#pragma once

// What the level manager does to one user record between reading it and writing it back:
// totals and top lists, lottery, winners list, mass edit, auto-adjust and the log line, always
// in this order.

#include <cstdint>

#include "common/user_record.h"
#include "quorvint/run.h"

namespace qv {

// Records are handed in file order; run.counters.records_seen is the position of this one.
void record_pass(Run& run, UserRecord& record);

}  // namespace qv
