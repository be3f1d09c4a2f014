#pragma once

// quorvint --undo: takes back the last run, as QUORVINT.LST keeps it. Each record that still
// holds what the run left in it, for the user it was decided for, gets back what it held
// before; QUORVINT.BBS gets back the image the run read, so the next run draws again; each log
// and bulletin the run replaced is put back from <target>.qvold, and each one it created is
// removed, as long as it is still the run's file. Anything the board or the sysop changed since
// is left as it is and named. The undo is written down and committed as a run is, in a journal
// of its own, so a kill during an undo is finished by the next run or undo; at its end that
// journal is QUORVINT.LST in place of the run's, the record of the undo for --last, and there is
// nothing more to undo: only a run's record is ever taken back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/change_sink.h"
#include "quorvint/held_board.h"
#include "quorvint/journal.h"
#include "quorvint/pending_journal.h"
#include "quorvint/state_file.h"

namespace qv {

// QUORVINT.LST, open and read: the journal of the last run.
struct LastRun {
  OpenFile file;
  Journal journal;
};

// Opens and reads QUORVINT.LST; fails with "Nothing to undo" when there is none, when it is the
// record of an undo (in the same words as when there is none: what that undo took back was the
// last run), and when it is no committed run of this directory's board.
std::optional<Failure> open_last_run(FileOps& ops, LastRun* last_run);

// What taking the last run back takes.
struct UndoPlan {
  std::vector<JournalOutput> outputs;  // restore or remove, for the undo's journal
  std::optional<StateChange> state;    // QUORVINT.BBS back to the image the run read
  std::uint64_t records_to_restore = 0;
  std::uint64_t records_as_before = 0;  // already hold what they held before the run
  std::uint64_t records_left = 0;
  std::vector<std::string> files_left;
  bool state_left = false;
};

// Checks every change of the last run against the users file open as `users`, and the other
// files against what the run left, without changing anything: each change that can be taken
// back goes to `sink` (the undo's journal, or a dry run's list), reversed; what cannot is named
// on the board's standard error as a warning.
std::optional<Failure> plan_undo(const HeldBoard& board, const LastRun& last_run, FileHandle users,
                                 ChangeSink& sink, UndoPlan* plan);

// The undo's own journal while it is written: it is removed again when the undo stops before its
// commit mark, which is the commit point of the undo.
class UndoJournal final : public ChangeSink {
 public:
  explicit UndoJournal(FileOps& ops) : ops_(ops), journal_(ops) {}

  // Creates QUORVINT.JNL for the undo, decided at `decided_at`, of the run `last_run` holds.
  std::optional<Failure> begin(const LastRun& last_run, std::int64_t decided_at);
  std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) override;
  // Writes the plan's files and state, then the commit mark and `note` after it when there is
  // one, and makes it all durable: the commit point of the undo. On success *committed holds
  // what carrying it out needs.
  std::optional<Failure> write_commit_mark(const UndoPlan& plan, const RunNote* note,
                                           CommittedJournal* committed);

 private:
  FileOps& ops_;
  PendingJournal journal_;
};

}  // namespace qv
