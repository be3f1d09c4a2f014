#pragma once

// quorvint --last: what the last run did, as QUORVINT.LST keeps it, and nothing changed. First
// what the record says of the run, as "label: value" lines:
//
//   last run: Wed Dec 23 04:00:00 2026
//   kind: run
//   mass edit: IF A1=1 C3=1
//   records changed: 9 (levels 7, flags 4)
//   QUORVINT.BBS: replaced: the lottery drew on day 23
//   file replaced: quorvint.log, the one before kept as quorvint.log.qvold
//   file created: TOPG.BBS
//
// then one line for each record the run changed, in the dry run's form, named as the users
// file names the record now while it still carries the user's fingerprint; then the table of
// moves between levels. With --json standard output holds the records alone, as
// quorvint --dry-run --json gives them, and the rest goes to standard error.
//
// It reads QUORVINT.LST only when the file can be trusted (see trust_problem), opens every file
// for reading only and locks none, so a run never waits for it.

#include <optional>
#include <span>
#include <string>

#include "common/diagnostics.h"
#include "common/file_ops.h"
#include "quorvint/journal.h"
#include "quorvint/platform.h"

namespace qv {

// The note a run with the mass edit `words` (as given) leaves after its commit mark.
RunNote note_of_mass_edit(std::span<const std::string> words);

// Why a file that tells this program what to show may not be believed: one that is no regular
// file, is owned by another user than `user` and root, or that group or others may write. A
// file anyone could write could make the listing say anything.
std::optional<std::string> trust_problem(const FileInfo& info, std::uint32_t user);

// quorvint --last, and with `as_json` quorvint --last --json; returns the exit status.
int show_last_run(Platform& platform, Diagnostics& diagnostics, bool as_json);

}  // namespace qv
