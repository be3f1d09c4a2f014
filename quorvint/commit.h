#pragma once

// Carrying out a committed journal: the run that committed it does this right away, and the
// next run does it again after a crash, so every step can be repeated and gives what doing it
// once gives. The order is the one that leaves the board whole after a crash at any instant:
//  1. each change goes into its record in place, only its changed level and flag bytes, and
//     only while the record is still the one the change was decided for (record_check.h);
//     anything else is left as it is and named; then the users file is synced;
//  2. the new image of QUORVINT.BBS is written over it, if it still holds the image the run
//     read, and synced;
//  3. each file that a replaced output had is kept as <target>.qvold (a second name, made
//     durable first), then each new file is renamed over its target, and their directories are
//     synced, so each target is the old file or the new one, whole, and never missing; an undo
//     instead renames each kept file back, or removes a target its run had created;
//  4. the journal becomes QUORVINT.LST, in place of the one before: a run's is the last run,
//     which an undo reads and takes back; an undo's is the record of that undo, which --last
//     shows and no undo takes back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/journal.h"
#include "quorvint/pending_journal.h"
#include "quorvint/state_file.h"

namespace qv {

struct CommitWork {
  JournalKind kind = JournalKind::run;
  FileHandle journal = kNoFile;  // open for reading
  FileHandle users = kNoFile;    // open for reading and writing, and locked
  std::string users_path;        // the name `users` was opened by, which must still name it
  std::uint64_t change_count = 0;
  StateFile* state = nullptr;  // open and locked
  std::optional<StateChange> state_change;
  std::vector<JournalOutput> outputs;
  Diagnostics* diagnostics = nullptr;  // where what is left as it is gets named
};

// What the commit made of the changes: records that hold their after values now, and records
// left as they were because they are no longer what the change was decided for.
struct CommitReport {
  std::uint64_t records_changed = 0;
  std::uint64_t records_left = 0;
  bool state_left = false;
  std::vector<std::string> outputs_left;  // targets left as they are
  // The journal has become QUORVINT.LST: only the sync of its directory may be missing, and a
  // journal that comes back is finished again the same way.
  bool journal_gone = false;
};

// The board as the commit finds it, held by the run that carries the journal out: the users
// file open for reading and writing, locked, and still the file the journal names;
// QUORVINT.BBS open and locked; and where what is left as it is gets named.
struct CommitBoard {
  FileHandle users = kNoFile;
  StateFile* state = nullptr;
  Diagnostics* diagnostics = nullptr;
};

// What carrying out `journal` on `board` takes: the one place a commit's work is put together,
// for a run and an undo from the journal they committed, and for the recovery from the one an
// interrupted run left. REQUIRES: journal.journal.committed, which only a journal with its
// header is.
CommitWork commit_work_of(const CommittedJournal& journal, const CommitBoard& board);

// Whether `kept`, a stat of <target>.qvold without following links, is the file that `output`
// replaced: that very file (its device, inode and size), or, where the file system has no
// second names and the commit kept a copy, a regular file of `user`'s of that size, as the
// copy is.
bool is_kept_old_file(const JournalOutput& output, const FileInfo& kept, std::uint32_t user);

// The look at every name a committed journal of `kind` renames or removes, before any of it is
// carried out: a journal's word alone never moves a file. The rule for symbolic links
// (common/link_rule.h) must let every target's path through; a run's new file still waiting
// under its temporary name must be the very file the journal recorded, and its kept name take
// nothing the commit could not replace; an undo's kept file still waiting must be the file the
// run replaced. A name already dealt with, by an earlier attempt at the commit, is gone. The
// failure is the commit's own ("Unable to put TOP.BBS in place"), with what was found as its
// detail, and names the path.
std::optional<Failure> check_names_to_act_on(FileOps& ops, JournalKind kind,
                                             std::span<const JournalOutput> outputs);

// Makes the board what the committed journal says.
std::optional<Failure> carry_out(FileOps& ops, const CommitWork& work, CommitReport* report);

// What an output's target is now to the run that wrote it, which an undo puts away only while
// it is the run's own: the same file (device, inode and size) and, where the journal keeps
// their CRC-32, the same bytes, which are read to be sure.
enum class TargetStanding { runs_file, replaced, edited };
// REQUIRES: `target` is output.target as it is now. Fails when the target cannot be read.
std::optional<Failure> check_target(FileOps& ops, const JournalOutput& output,
                                    const FileInfo& target, TargetStanding* standing);
// Standard error's warning for a target that is left as it is.
std::string left_target_text(const JournalOutput& output, TargetStanding standing);

}  // namespace qv
