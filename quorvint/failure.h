#pragma once

// Why a run stopped, as its screen line says it: " \xFE ERROR: <what>: <the system's reason>",
// and the exit statuses that tell a sysop's job what became of the board.

#include <string>

#include "common/diagnostics.h"

namespace qv {

inline constexpr int kExitSuccess = 0;         // everything done and on disk
inline constexpr int kExitNothingChanged = 1;  // the run stopped; the board is as it was
inline constexpr int kExitUnfinished = 2;      // committed, but not all done: the next run finishes

struct Failure {
  std::string what;  // "Unable to read QUORVINT.BBS"
  int error = 0;     // an errno value, or 0 when `what` says everything

  std::string text() const { return with_reason(what, error); }
  std::string screen_line() const { return " \xFE ERROR: " + text(); }
};

}  // namespace qv
