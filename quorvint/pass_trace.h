#pragma once

// What the record pass tells, step by step, about the one record it is given, for
// quorvint --explain: the explanation is built on the run's own steps, not on a copy of them.
// A run has no trace, and pays a test of a pointer per step for it.

#include "common/user_record.h"
#include "quorvint/level_adjust.h"
#include "quorvint/lottery.h"

namespace qv {

class PassTrace {
 public:
  virtual ~PassTrace() = default;
  // On a day the lottery draws: what its reset and award did; `record` as they left it.
  virtual void lottery(const LotteryAction& action, const UserRecord& record) = 0;
  // With a mass edit: whether its condition held; `record` as its action left it.
  virtual void mass_edit(bool matched, const UserRecord& record) = 0;
  // With the auto-adjust on: what it gave, having said in `adjust` how; `record` as it left it.
  virtual void auto_adjust(const AdjustOutcome& outcome, const UserRecord& record) = 0;

  // Where the auto-adjust says how it got there: the trace's own, so that the pass keeps none.
  AdjustTrace adjust;
};

}  // namespace qv
