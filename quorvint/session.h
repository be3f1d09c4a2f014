#pragma once

// One run of the level manager as the sysop sees it: its screen, its standard error, the one
// way it stops with its exit status, and what its report (--report) will say.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "quorvint/commit.h"
#include "quorvint/held_board.h"
#include "quorvint/platform.h"
#include "quorvint/recovery.h"
#include "quorvint/report.h"
#include "quorvint/run.h"
#include "quorvint/state_file.h"

namespace qv {

class Session {
 public:
  // `report`, when given, is filled in as the run goes.
  Session(Platform& platform, RunReport* report);

  Platform& platform() { return platform_; }
  FileOps& files() { return platform_.files; }
  Screen& screen() { return platform_.screen; }
  Diagnostics& diagnostics() { return diagnostics_; }

  // Says why the run stopped, on the screen and on standard error, where a job that keeps only
  // standard error, or mails it, still finds it, followed there by what became of the board: a
  // screen that has shown the night's figures does not say by itself that none of it was made.
  // The exit status follows from one fact: whether a durable commit mark was being carried out;
  // a signal's own status is 128 plus its number.
  // After a run that finished an interrupted one first, standard error says so whatever
  // stopped the run, and the report's board says it too.
  int stop(const Failure& failure, bool carrying_out_commit, std::string_view consequence = {});
  // Stops the run, as stop() does, when standard output did not take what the screen holds:
  // what the run has to say must reach the sysop before the run acts on it.
  std::optional<int> stop_if_standard_output_failed();
  // The exit status of a run that got to its end: 0, or 2 when only the closing line could not
  // be written.
  int finish(std::string_view complete_what);
  // With --dry-run --json the screen goes nowhere: a failure's own line then goes to standard
  // error whatever its kind, so that it is said somewhere.
  void say_failures_on_standard_error() { failures_on_standard_error_ = true; }

  // The board this run holds with `state_file` open and locked, taking the users file that an
  // interrupted run's or the last run's journal names with a lock of `mode`.
  HeldBoard held_board(StateFile& state_file, LockMode mode = LockMode::exclusive);
  // Opens QUORVINT.BBS to change the board, then finishes or discards what an interrupted run
  // left; false when the run must stop, with *status set.
  bool take_the_board(StateFile& state_file, Recovery* recovery, int* status);
  // Opens QUORVINT.BBS only to read the board, as a dry run does, which an interrupted run
  // must not meet; false when the dry run must stop, with *status set.
  bool look_at_the_board(StateFile& state_file, int* status);

  // Standard error's word on records that a commit left as they are.
  void say_what_was_left(const CommitReport& report);
  // The screen's counts are the system's: matches and touches, not changes. When they differ
  // from what the run changed in the users file, standard error says so, and why.
  void say_what_really_changed(const RunCounters& counters, std::uint64_t net_changes,
                               const CommitReport& report);

  // For the report: what the run found and did.
  void note_run(const Run& run);
  void note_commit(const CommitWork& work, const CommitReport& report);
  RunReport* report() { return report_; }
  // Where a run counts its moves between levels when the report lists them; none otherwise.
  LevelMoves* level_moves_to_report() { return report_ != nullptr ? &level_moves_ : nullptr; }
  // What stops is an undo, not a run: standard error says so.
  void undoing() { what_ = "undo"; }
  // The board's files this run came to know of, which no report may replace.
  const ProtectedFiles& board_files() const { return board_files_; }

 private:
  // Standard error's line, and the report's board, for a run that stops.
  std::string what_became_of_the_board(bool carrying_out_commit,
                                       std::string_view consequence) const;

  Platform& platform_;
  Diagnostics diagnostics_;
  RunReport* report_;
  bool failures_on_standard_error_ = false;
  std::string what_ = "run";
  std::string finished_before_;  // the interrupted run this run finished first, if any
  ProtectedFiles board_files_;
  LevelMoves level_moves_;
};

}  // namespace qv
