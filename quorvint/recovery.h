#pragma once

// What a run does first, under its lock on QUORVINT.BBS, with a journal that an interrupted
// run (or undo) left: a committed one is carried out to its end, so the board is as that run
// would have left it, save the records that no longer are what its changes were decided for;
// one without its commit mark is thrown away with the files it names, and the board is as if
// that run had never started. Either way the screen says which, in one line. A journal that
// belongs to another directory, or to a users file that was replaced, is left alone.

#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/file_ops.h"
#include "common/users_file.h"
#include "quorvint/commit.h"
#include "quorvint/held_board.h"
#include "quorvint/journal.h"

namespace qv {

enum class RecoveryOutcome {
  nothing_to_do,  // no journal
  discarded,      // the interrupted run had changed nothing; its files are gone
  completed,      // the interrupted run's changes are now complete
};

struct Recovery {
  RecoveryOutcome outcome = RecoveryOutcome::nothing_to_do;
  // "the interrupted run of <date>" or "the interrupted undo of the run of <date>", when there
  // was a journal.
  std::string interrupted_run;
  bool undo = false;  // the interrupted one was an undo
  // What the journal's header said of it, when it had a header.
  std::optional<InterruptedJournal> interrupted;
  // A committed journal waits, not yet finished: the next run tries again.
  bool committed_journal_kept = false;
  // The recovery had begun to carry out that journal's durable commit mark, so the board may
  // be partly as the interrupted run leaves it.
  bool carrying_out = false;
  CommitReport report;  // when the interrupted run was carried out

  // The interrupted run or undo that was carried out to its end, if one was.
  std::optional<InterruptedJournal> finished() const {
    return outcome == RecoveryOutcome::completed ? interrupted : std::nullopt;
  }
};

// "the interrupted run of <date>", or "the interrupted undo of the run of <date>".
std::string interrupted_run_text(const InterruptedJournal& journal);

// Opens a journal's users file for its commit, or an undo's (`mode` read_only for a dry run):
// locked as the board's lock_users_file takes it, and still the file the journal's run read
// (the same device and inode).
std::optional<Failure> open_journal_users_file(const HeldBoard& board, const JournalHeader& header,
                                               std::string_view journal_name, OpenMode mode,
                                               UsersFile* users);

// Whether the journal was written in the current directory; the failure names both.
std::optional<Failure> check_journal_directory(FileOps& ops, const JournalHeader& header,
                                               std::string_view journal_name);

// REQUIRES: the board's QUORVINT.BBS is locked exclusively by this run.
std::optional<Failure> recover_interrupted_run(const HeldBoard& board, Recovery* recovery);

// For a dry run, which must not change anything: a journal stops it.
std::optional<Failure> check_no_interrupted_run(FileOps& ops);

}  // namespace qv
