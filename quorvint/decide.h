#pragma once

// Phase 1 of a run: everything the run will do is decided and written down, and nothing that
// the board or the sysop can see has changed, whether decide() succeeds or fails. It reads
// QUORVINT.CFG, the mass edit of the command line, QUORVINT.BBS and the users file, makes the
// day's draw and walks the users file once. The screen shows the run up to the bulletins'
// heading. Every change, the new log, the new bulletins and the new image of QUORVINT.BBS go to
// the decision's record: for a run, the journal (synced, without its commit mark) and the new
// files under their temporary names, which only the commit puts in place; for a dry run, a list.

#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "quorvint/decision_record.h"
#include "quorvint/platform.h"
#include "quorvint/run.h"
#include "quorvint/state_file.h"

namespace qv {

// What the command line asks of the decision: the words of the mass edit, and whether a warning
// of what reads as other than it looks stops the run (--strict).
struct EditWords {
  std::vector<std::string> words;
  bool strict = false;
};

// A decision: what decide() found, and where it wrote it down.
struct Decision {
  Decision(Platform& platform, DecisionRecord& written_to)
      : record(written_to), run(platform.files, platform.screen) {}

  DecisionRecord& record;
  // The settings, the draw, the counters and the lists; the users file, open and locked.
  Run run;
};

// REQUIRES: `state_file` is open and locked as decision.record.access() says, and no journal of
// an interrupted run is waiting.
std::optional<Failure> decide(Platform& platform, Diagnostics& diagnostics,
                              const EditWords& command_line, StateFile& state_file,
                              Decision& decision);

}  // namespace qv
