#include "quorvint/record_pass.h"

#include "common/text_builder.h"
#include "quorvint/level_adjust.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/top_lists.h"

namespace qv {
namespace {

// The screen's warning says only that the configuration is wrong; this says where it bit.
void say_which_record(Run& run, const UserRecord& record, std::int64_t position,
                      const AdjustOutcome& outcome) {
  if (run.diagnostics == nullptr) return;
  std::string text;
  TextBuilder(text)
      .text("record ")
      .number(position + 1)
      .text(" (")
      .text(user_display_name(record))
      .text("): the new level ")
      .number(outcome.rejected_level)
      .text(" is not one of the levels; the record keeps level ")
      .number(security_level(record));
  run.diagnostics->warning(text, WarningKind::about_the_data);
}

// Every equal rung counts, so a level listed twice counts its users twice.
void count_final_level(const Settings& settings, std::int16_t level, RunCounters& counters) {
  for (int i = 0; i < settings.level_count; ++i) {
    if (settings.ladder[static_cast<std::size_t>(i)].level == level) {
      ++counters.level_histogram[static_cast<std::size_t>(i)];
    }
  }
}

// Hands a changed record to the run's list of changes.
void hand_on_change(Run& run, const LevelAndFlags& before, const UserRecord& record,
                    std::int64_t position) {
  if (run.changes == nullptr || run.change_failure) return;
  const ChangeEntry entry = change_between(position, before, record);
  if (entry.changes_anything()) {
    if (run.level_moves != nullptr) run.level_moves->count(entry);
    run.change_failure = run.changes->add(entry, record);
  }
}

void pass_one(Run& run, const LadderLookup& ladder, UserRecord& record, std::int64_t position) {
  const Settings& settings = run.settings;
  RunCounters& counters = run.counters;
  const LevelAndFlags before = LevelAndFlags::of(record);
  bool touched = false;

  if (settings.top_enabled) gather_top_statistics(run.top_lists, counters, record);
  if (run.lottery_draw.drawn_this_run) {
    const LotteryAction lottery =
        apply_lottery(settings, run.lottery_draw, run.screen, record, position);
    if (run.trace != nullptr) run.trace->lottery(lottery, record);
    touched = lottery.touched;
    if (lottery.won) {
      run.winners.push_back({position, std::string(user_display_name(record))});
    } else if (lottery.draw != 0) {
      run.draws_without_winner.push_back(off_the_ladder(lottery, record, position));
    }
  }
  if (settings.lottery_enabled) winners_list_append(run.top_lists, settings, record);
  ++counters.records_seen;

  if (run.mass_edit_requested) {
    const bool matched = apply_edit_rule(run.edit_rule, record);
    if (matched) {
      touched = true;
      ++counters.mass_edit_matches;
    }
    if (run.trace != nullptr) run.trace->mass_edit(matched, record);
  }

  // Taken after the lottery and the edit, so their changes never count as the auto-adjust's.
  const std::int16_t saved_level = security_level(record);
  std::int16_t final_level = saved_level;
  std::uint8_t reasons = 0;
  if (settings.auto_adjust) {
    AdjustTrace* const trace = run.trace != nullptr ? &run.trace->adjust : nullptr;
    AdjustOutcome outcome;
    adjust_security_level(ladder, record, outcome, trace);
    final_level = outcome.level;
    reasons = outcome.reasons;
    if (outcome.config_warning) {
      run.screen.put(kConfigWarning);
      say_which_record(run, record, position, outcome);
    }
    if (run.trace != nullptr) run.trace->auto_adjust(outcome, record);
  }

  const bool changed = final_level != saved_level;
  if (settings.auto_adjust && changed) ++counters.auto_adjust_changes;
  if (changed || touched) ++counters.records_altered;

  if (settings.log_enabled && settings.auto_adjust) {
    count_final_level(settings, final_level, counters);
    run.run_log.log_user_line(settings, record, reasons);
  }

  // Only the lottery, the edit and the auto-adjust write to the record, and each says when it
  // did: the rest of the board, nearly all of it on most nights, costs no comparison.
  if (touched || changed) hand_on_change(run, before, record, position);
}

bool only_adjusts(const Run& run) {
  const Settings& settings = run.settings;
  return settings.auto_adjust && !settings.log_enabled && !settings.top_enabled &&
         !settings.lottery_enabled && !run.lottery_draw.drawn_this_run &&
         !run.mass_edit_requested && run.trace == nullptr;
}

// pass_one() for a run that only_adjusts(): only the auto-adjust can change the record, and
// only its level, so the record's bytes before are taken only once it has changed.
void adjust_only(Run& run, const LadderLookup& ladder, UserRecord& record, std::int64_t position) {
  RunCounters& counters = run.counters;
  ++counters.records_seen;
  const std::int16_t saved_level = security_level(record);
  AdjustOutcome outcome;
  adjust_security_level(ladder, record, outcome);
  if (outcome.config_warning) [[unlikely]] {
    run.screen.put(kConfigWarning);
    say_which_record(run, record, position, outcome);
  }
  if (outcome.level == saved_level) return;
  ++counters.auto_adjust_changes;
  ++counters.records_altered;
  LevelAndFlags before = LevelAndFlags::of(record);
  before.level = static_cast<std::uint16_t>(saved_level);
  hand_on_change(run, before, record, position);
}

// Calls pass(record, position) for every record, and keep_going() after each block.
template <typename Pass>
WalkResult walk_with(UsersFile& users_file, const std::function<bool()>& keep_going, Pass pass) {
  std::size_t left_in_block = kRecordsPerBlock;
  return users_file.walk([&](UserRecord& record, std::int64_t position) {
    pass(record, position);
    if (--left_in_block != 0) return true;
    left_in_block = kRecordsPerBlock;
    return keep_going();
  });
}

}  // namespace

void record_pass(Run& run, UserRecord& record, std::int64_t position) {
  pass_one(run, LadderLookup(run.settings), record, position);
}

WalkResult pass_users_file(Run& run, UsersFile& users_file,
                           const std::function<bool()>& keep_going) {
  const LadderLookup ladder(run.settings);
  if (only_adjusts(run)) {
    return walk_with(users_file, keep_going, [&](UserRecord& record, std::int64_t position) {
      adjust_only(run, ladder, record, position);
    });
  }
  return walk_with(users_file, keep_going, [&](UserRecord& record, std::int64_t position) {
    pass_one(run, ladder, record, position);
  });
}

}  // namespace qv
