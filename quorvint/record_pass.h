#pragma once

// What the level manager does to one user record as the walk reads it: totals and top lists,
// lottery, winners list, mass edit, auto-adjust, the counters and the log line, always in this
// order; then what changed goes to the run's list of changes, to be written at the commit.

#include <cstdint>
#include <functional>

#include "common/user_record.h"
#include "common/users_file.h"
#include "quorvint/run.h"

namespace qv {

// Records are handed in file order; `position` is the record's place in the users file,
// counted from 0, by which the lottery knows its winners.
void record_pass(Run& run, UserRecord& record, std::int64_t position);

// Every whole record of the users file through the pass, in file order, as UsersFile::walk
// reads them; keep_going() is asked after each block of records, and false ends the walk there.
// A run that only adjusts levels (no log, lottery, bulletins, edit or trace) takes a pass that
// skips the steps it has no use for, with the same outcome.
WalkResult pass_users_file(Run& run, UsersFile& users_file,
                           const std::function<bool()>& keep_going);

}  // namespace qv
