#include "quorvint/record_pass.h"

#include "quorvint/level_adjust.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/top_lists.h"

namespace qv {

void record_pass(Run& run, UserRecord& record) {
  const Settings& settings = run.settings;
  RunCounters& counters = run.counters;
  bool touched = false;

  if (settings.top_enabled) gather_top_statistics(run.top_lists, counters, record);
  // Before it is counted, records_seen is the record's position: the lottery numbers from 0.
  if (run.lottery_draw.drawn_this_run &&
      apply_lottery(settings, run.lottery_draw, run.screen, record, counters.records_seen)) {
    touched = true;
  }
  if (settings.lottery_enabled) winners_list_append(run.top_lists, settings, record);
  ++counters.records_seen;

  if (run.mass_edit_requested && apply_edit_rule(run.edit_rule, record)) {
    touched = true;
    ++counters.mass_edit_matches;
  }

  const std::int16_t saved_level = security_level(record);
  std::uint8_t reasons = 0;
  if (settings.auto_adjust) {
    const AdjustOutcome outcome = adjust_security_level(settings, record, saved_level);
    reasons = outcome.reasons;
    if (outcome.config_warning) run.screen.put(kConfigWarning);
  }

  // Counted without a branch: which records change follows no pattern a predictor could learn.
  const bool changed = security_level(record) != saved_level;
  if (settings.auto_adjust) counters.auto_adjust_changes += changed;
  counters.records_altered += changed | touched;

  if (settings.log_enabled && settings.auto_adjust) {
    run.run_log.log_user_line(settings, record, reasons, counters);
  }
}

}  // namespace qv
