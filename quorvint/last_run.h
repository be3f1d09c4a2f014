#pragma once

// quorvint --last: what the last run or undo did, as QUORVINT.LST keeps it, and nothing
// changed. First what the record says of it, as "label: value" lines:
//
//   last run: Wed Dec 23 04:00:00 2026
//   kind: run (it first finished the interrupted run of Tue Dec 22 04:00:00 2026)
//   mass edit: IF A1=1 C3=1
//   records changed: 9 (levels 7, flags 4)
//   QUORVINT.BBS: replaced: the lottery drew on day 23
//   file replaced: quorvint.log, the one before kept as quorvint.log.qvold
//   file created: TOPG.BBS
//
// or, for an undo, which was given no mass edit:
//
//   last run: Thu Dec 24 08:00:00 2026
//   kind: undo of the run of Wed Dec 23 04:00:00 2026
//   records restored: 9 (levels 7, flags 4)
//   QUORVINT.BBS: restored: the next run draws the lottery again
//   file put back: quorvint.log, from quorvint.log.qvold
//   file removed: TOPG.BBS, which the run had created
//
// then one line for each record it changed, in the dry run's form, named as the users file
// names the record now while it still carries the user's fingerprint; then the table of moves
// between levels. With --json standard output holds the records alone, as
// quorvint --dry-run --json gives them, and the rest goes to standard error.
//
// It reads QUORVINT.LST only when the trust rule (check_trusted_file) lets it, opens every file
// for reading only and locks none, so a run never waits for it.

#include <optional>
#include <span>
#include <string>

#include "common/diagnostics.h"
#include "common/file_ops.h"
#include "quorvint/journal.h"
#include "quorvint/platform.h"

namespace qv {

// The note a run or an undo leaves after its commit mark: the mass edit `words` (as given; none
// for an undo) and the interrupted run or undo it finished first; none when there is nothing to
// note, so that its journal is what it always was.
std::optional<RunNote> run_note(std::span<const std::string> words,
                                const std::optional<InterruptedJournal>& finished_first);

// quorvint --last, and with `as_json` quorvint --last --json; returns the exit status.
int show_last_run(Platform& platform, Diagnostics& diagnostics, bool as_json);

}  // namespace qv
