#pragma once

// Where decide() writes down what it decides, record by record and file by file: the journal of
// a run that will commit it (journal_record.h), or the list of a dry run that only shows it
// (dry_run.h). The choice between the two is the only difference between a run's decisions
// and a dry run's.

#include <cstdint>
#include <optional>

#include "common/failure.h"
#include "quorvint/board_access.h"
#include "quorvint/change_sink.h"
#include "quorvint/config.h"
#include "quorvint/lottery.h"
#include "quorvint/output_file.h"
#include "quorvint/text_file.h"

namespace qv {

class DecisionRecord : public ChangeSink {
 public:
  // How the run opens the board's files for this record.
  virtual BoardAccess access() const = 0;
  // Starts the record of a run that decides at `decided_at` (the calendar time) on the users
  // file that `files` holds open.
  virtual std::optional<Failure> begin(const ConfigFiles& files, std::int64_t decided_at) = 0;
  // Writes down that the run will put a new file in place of `target`, before the new file
  // exists, so that a run broken off later leaves no file the next run does not know of.
  virtual std::optional<Failure> name_output(const OutputTarget& target) = 0;
  // Creates the new file for `target` under its temporary name and sets *text to it; or, for a
  // record that keeps no files, sets *text to nullptr and writes nothing. The failure says
  // "cannot create <temporary>", with the system's reason.
  virtual std::optional<Failure> create_output(const OutputTarget& target, TextFile** text) = 0;
  // Finishes the file create_output() made last: written out, synced and closed, and its size
  // written down. The failure carries the system's reason of the write that failed.
  virtual std::optional<Failure> finish_output() = 0;
  // Ends the record with QUORVINT.BBS before and after when the run drew, and makes all of it
  // durable: from here on the record holds the whole decision.
  virtual std::optional<Failure> end(const std::optional<StateChange>& state_change) = 0;
};

}  // namespace qv
