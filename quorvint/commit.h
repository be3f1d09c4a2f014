#pragma once

// Carrying out a committed journal: the run that committed it does this right away, and the
// next run does it again after a crash, so every step can be repeated and gives what doing it
// once gives. The order is the one that leaves the board whole after a crash at any instant:
//  1. the changed level and flag bits of each changed record go into the users file in place,
//     nothing else of it is written, and the file is synced;
//  2. the new image of QUORVINT.BBS is written over it and synced;
//  3. each finished output is renamed over the file it replaces, and their directories are
//     synced, so each is the old file or the new one, whole;
//  4. the journal is removed and its directory synced.

#include <array>
#include <optional>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/journal.h"
#include "quorvint/state_file.h"

namespace qv {

struct CommitWork {
  FileHandle journal = kNoFile;  // open for reading
  FileHandle users = kNoFile;    // open for reading and writing, and locked
  std::uint64_t change_count = 0;
  StateFile* state = nullptr;
  std::optional<LotteryImage> state_image;
  std::vector<JournalOutput> outputs;
};

// Makes the board what the committed journal says.
std::optional<Failure> carry_out(FileOps& ops, const CommitWork& work);

class JournalRecord;

// Phase 2 of a run, on the decision that `journal` holds: the commit mark, which is the commit
// point, then carry_out. journal.committed() tells a failure before the mark from one after it.
std::optional<Failure> commit(FileOps& ops, JournalRecord& journal);

}  // namespace qv
