/*
 * Turns what happens to a run or an undo into words and an exit status: text on the screen, notes
 * on the diagnostics and, when a report is wanted, its fields. The board is either only looked at,
 * for a dry run, or taken for changes, which first deals with an interrupted run. When that run
 * was finished, its name is kept in `finished_before_`, and a later stop then no longer says that
 * the board is untouched. Failures go through `stop`, whose result is the exit status to return,
 * while a run that gets to its end closes with `finish`.
 */
#include "quorvint/session.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/text_builder.h"
#include "quorvint/board_lock.h"

namespace qv {
namespace {

std::string records(std::uint64_t count) {
  return counted(static_cast<std::int64_t>(count), "record");
}

// "2 records left as the board or the sysop changed them"
std::string left_by_others(std::uint64_t count) {
  const std::string_view changed_them = count == 1 ? "it" : "them";
  return records(count) + " left as the board or the sysop changed " + std::string(changed_them);
}

// `path` as seen from `directory`, the run's: a report is read from anywhere. A leading "./"
// is dropped, and nothing else changes: a ".." or a link stays as the run took it.
std::string seen_from(const std::string& directory, std::string_view path) {
  // For a run in /bbs, "./logs/a" becomes "/bbs/logs/a", and "/var/a" stays as it is.
  if (path.starts_with('/')) return std::string(path);
  while (path.starts_with("./")) {
    path.remove_prefix(2);
    // Slashes after the "./" go too, so ".//a" gives "a" and ".//./a" is caught by the next turn
    // of the loop. When only slashes are left the search finds nothing, and `min` keeps the cut
    // within the path.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  }
  std::string absolute = directory;
  if (!absolute.ends_with('/')) absolute.push_back('/');
  return absolute.append(path);
}

}  // namespace

// `report` may be null when no one wants a report; the methods that fill it check for that.
Session::Session(Platform& platform, RunReport* report)
    : platform_(platform), diagnostics_(platform.diagnostics, "quorvint"), report_(report) {}

// Says why the run stopped and what that means for the board, fills the report and returns the
// exit status. `carrying_out_commit` is true once the changes are decided and being made;
// `consequence`, when not empty, replaces the usual sentence about the board.
int Session::stop(const Failure& failure, bool carrying_out_commit, std::string_view consequence) {
  Screen& screen = platform_.screen;
  const bool finished_interrupted_run = !finished_before_.empty();
  if (!failure.detail.empty()) {
    // "nothing was changed" would be false once an interrupted run was finished, as the board then
    // holds that run's changes.
    diagnostics_.note(failure.detail_ends_with_the_board && !finished_interrupted_run
                          ? failure.detail + "; nothing was changed"
                          : failure.detail);
  }
  if (!failure.hint.empty()) diagnostics_.note(failure.hint);
  // The manual explains each of these, and that the run changed nothing.
  const bool explained_by_the_manual = !failure.screen_text.empty() || failure.refers_to_manual;
  if (!failure.screen_text.empty()) {
    screen.put(failure.screen_text);
    if (failures_on_standard_error_) diagnostics_.note(failure.text());
  } else if (failure.refers_to_manual) {
    // The manual explains every such message; standard error has already said where it bit.
    screen.put_line(" \xFE ERROR: " + failure.text());
    screen.put_line("          Please refer to QUORVINT.DOC.\n");
    if (failures_on_standard_error_) diagnostics_.note(failure.text());
  } else {
    screen.put_line(" \xFE ERROR: " + failure.text());
    diagnostics_.note(failure.text());
  }
  // Whatever stopped the run, an interrupted run it finished first is said: the board holds
  // that run's changes.
  const std::string board = what_became_of_the_board(carrying_out_commit, consequence);
  // The sentence about the board is left out only when the manual gives it and no earlier run was
  // finished, since the manual's account does not cover that run.
  if (!explained_by_the_manual || finished_interrupted_run) {
    // During a commit the sentence about the board speaks of this run's changes only, so the run
    // finished before it needs a note of its own.
    if (carrying_out_commit && finished_interrupted_run) {
      diagnostics_.note(finished_before_ + " was finished first");
    }
    diagnostics_.note(board);
  }
  screen.flush();
  // A signal decides the status even during a commit: signal 15 gives 143, not `kExitUnfinished`.
  const int status = failure.signal != 0   ? 128 + failure.signal
                     : carrying_out_commit ? kExitUnfinished
                                           : kExitStopped;
  if (report_ != nullptr) {
    report_->failure = failure;
    report_->board = explained_by_the_manual && !finished_interrupted_run
                         ? "the run stopped before it made any of its changes"
                         : board;
  }
  return status;
}

// The flush comes first because an error may show only when buffered text is written. A stop from
// here says that no commit is under way, so this must be called before the commit starts. An empty
// result means go on.
std::optional<int> Session::stop_if_standard_output_failed() {
  screen().flush();
  const int error = screen().write_error();
  if (error == 0) return std::nullopt;
  return stop(Failure{"cannot write to standard output", error}, false);
}

// The first that applies wins: the caller's own sentence, then an unfinished commit, then an
// interrupted run finished earlier. Only when none of them holds may it say that the board is as
// it was.
std::string Session::what_became_of_the_board(bool carrying_out_commit,
                                              std::string_view consequence) const {
  if (!consequence.empty()) return std::string(consequence);
  if (carrying_out_commit) {
    return "the " + what_ +
           "'s changes are decided and kept in QUORVINT.JNL, but not all of them are made; the "
           "next run" +
           (what_ == "undo" ? " or undo" : "") + " makes the rest";
  }
  if (!finished_before_.empty()) {
    return finished_before_ + " was finished, and this " + what_ +
           " stopped before any change of its own";
  }
  return "the " + what_ + " stopped before it made any of its changes: the board is as it was";
}

// The report says "complete" before the last output is tried, because the work on the board is
// done by then. If that output fails, the status is `kExitUnfinished`, and the note says that the
// work itself is complete.
int Session::finish(std::string_view complete_what) {
  if (report_ != nullptr) report_->board = "complete";
  screen().put_line(" \xFE Quorvint finished\n");
  if (standard_output_failed(screen(), diagnostics_,
                             "; the " + std::string(complete_what) + " itself is complete")) {
    return kExitUnfinished;
  }
  return kExitSuccess;
}

HeldBoard Session::held_board(StateFile& state_file, LockMode mode) {
  return {.files = files(),
          .screen = screen(),
          .diagnostics = diagnostics_,
          .state_file = state_file,
          .lock_users_file = [this, mode](UsersFile& users, const std::string& path) {
            // The lambda keeps `this` and a copy of `mode`, so the returned `HeldBoard` must not
            // be used after the session is gone.
            return lock_users_file(platform_, diagnostics_, users, path, mode);
          }};
}

// For a dry run. True means go on; on false, `*status` holds the exit status, which is otherwise
// left alone.
bool Session::look_at_the_board(StateFile& state_file, int* status) {
  auto failure = state_file.open(screen(), kOnlyReadTheBoard);
  // The screen said "creating...", as the system does; what it did not do is said here.
  if (!failure && !state_file.exists()) {
    diagnostics_.note(
        "QUORVINT.BBS is missing: " + std::string(what_ == "undo" ? "an undo" : "a run") +
        " would create it, and this dry run did not");
  }
  // A dry run does not recover an interrupted run, so finding one stops it.
  if (!failure) failure = check_no_interrupted_run(files());
  if (failure) *status = stop(*failure, false);
  return !failure;
}

// Opens the state file for changes, then finishes or discards an interrupted run before the new
// one begins. On false, `*status` is set and the caller must stop; `recovery` tells how far the
// recovery came.
bool Session::take_the_board(StateFile& state_file, Recovery* recovery, int* status) {
  if (auto failure = state_file.open(screen(), kChangeTheBoard)) {
    *status = stop(*failure, false);
    return false;
  }
  auto failure = recover_interrupted_run(held_board(state_file), recovery);
  // Filled in before the failure is looked at, so that the report names the interrupted run even
  // when its recovery failed.
  if (report_ != nullptr && recovery->outcome != RecoveryOutcome::nothing_to_do) {
    const bool finished = recovery->outcome == RecoveryOutcome::completed;
    report_->interrupted_outcome = finished ? "finished" : "discarded";
    report_->interrupted_run = recovery->interrupted_run;
    if (finished) {
      report_->interrupted_records_changed = recovery->report.records_changed;
      report_->interrupted_records_left = recovery->report.records_left;
    }
  }
  if (failure) {
    // Left empty when neither case below applies, and `stop` then picks its own sentence.
    std::string consequence;
    if (recovery->committed_journal_kept) {
      consequence = recovery->interrupted_run +
                    " is kept in QUORVINT.JNL, not yet finished; the next run tries again";
    } else if (recovery->report.journal_gone) {
      consequence = recovery->interrupted_run +
                    " was finished, but QUORVINT.JNL's end may not be on disk: if it comes "
                    "back, the next run finishes it again with the same result";
    }
    *status = stop(*failure, recovery->carrying_out, consequence);
    return false;
  }
  // The name is remembered only after a recovery without failure; from here on every stop takes it
  // into account.
  if (recovery->outcome == RecoveryOutcome::completed) {
    say_what_was_left(recovery->report);
    finished_before_ = recovery->interrupted_run;
  }
  return true;
}

void Session::say_what_was_left(const CommitReport& report) {
  if (report.records_left == 0) return;
  diagnostics_.note(records(report.records_changed) + " changed in the users file, " +
                    left_by_others(report.records_left));
}

// Explains why the screen's count and the users file differ, and is silent when they agree and no
// record was left. With 10 altered, 8 net changes, 7 changed and 1 left, it says 7 changed against
// 10, then that 2 came out as they went in (10 - 8), then that 1 was left.
void Session::say_what_really_changed(const RunCounters& counters, std::uint64_t net_changes,
                                      const CommitReport& report) {
  const auto altered = static_cast<std::uint64_t>(counters.records_altered);
  if (report.records_changed == altered && report.records_left == 0) return;
  std::string text = records(report.records_changed) +
                     " changed in the users file, where the screen counts " + records(altered) +
                     " altered";
  std::string separator = ": ";
  // The counts are unsigned, so the difference is taken only when it is above zero.
  if (altered > net_changes) {
    const auto same = static_cast<std::int64_t>(altered - net_changes);
    text += separator + records(altered - net_changes) +
            " came out of the run with the level and flags " + std::string(they(same)) +
            " went in with";
    // A colon opens the first explanation and a semicolon joins the second.
    separator = "; ";
  }
  if (report.records_left > 0) text += separator + left_by_others(report.records_left);
  diagnostics_.note(text);
}

void Session::note_run(const Run& run) {
  if (report_ == nullptr) return;
  board_files_ = run.config_files.protected_files;
  report_->auto_adjust = run.settings.auto_adjust;
  report_->mass_edit = run.mass_edit_requested;
  // A walk that stopped early has counted only part of the records, so counts, level moves and the
  // lottery go into the report only after a whole one.
  if (run.walked) report_->counts = run.counters;
  if (run.walked && run.level_moves != nullptr) {
    report_->level_moves = run.level_moves->in_order();
  }
  report_->winners = run.winners;
  if (run.walked && run.lottery_draw.drawn_this_run) {
    report_->lottery = ReportedLottery{.winners_configured = run.settings.lottery_winners,
                                       .numbers_drawn = run.lottery_draw.winner_count,
                                       .draws_without_winner = run.draws_without_winner};
  }
}

// Lists the files the commit really wrote: the users file only if a record changed, and neither a
// lottery state nor an output that was left alone.
void Session::note_commit(const CommitWork& work, const CommitReport& report) {
  if (report_ == nullptr) return;
  report_->records_changed = report.records_changed;
  report_->records_left = report.records_left;
  std::vector<std::string>& written = report_->files_written;
  if (report.records_changed > 0) written.push_back(work.users_path);
  if (work.state_change && !report.state_left) written.push_back(kLotteryStateFileName);
  for (const JournalOutput& output : work.outputs) {
    if (std::find(report.outputs_left.begin(), report.outputs_left.end(), output.target) !=
        report.outputs_left.end()) {
      continue;
    }
    written.push_back(output.target);
    // Replacing a file that was there before also leaves the old one under another name, which
    // counts as written.
    if (output.kind == OutputKind::replace && output.old_file) {
      written.push_back(output.kept_old());
    }
  }
  // A run's record, or an undo's in its place.
  written.push_back(kLastRunFileName);
  std::string directory;
  // Without the directory the paths cannot be made absolute. They stay in the report as they are,
  // and the commit does not count as failed for it.
  if (const int error = files().current_directory(&directory)) {
    diagnostics_.note(with_reason(
        "cannot find the current directory's path; the report names the files written as the "
        "run opened them",
        error));
    return;
  }
  for (std::string& path : written)
    path = seen_from(directory, path);
}

}  // namespace qv
