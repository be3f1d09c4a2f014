#pragma once

// How a run opens the board's files, chosen once for the whole run: to change them, or, for a
// dry run, only to read them. A dry run still refuses a file that the run could not write, so
// that it stops where the run would, with the same words.

#include "common/file_ops.h"

namespace qv {

struct BoardAccess {
  OpenMode open = OpenMode::read_write;  // the users file and QUORVINT.BBS
  LockMode lock = LockMode::exclusive;

  // Also whether a missing QUORVINT.BBS is created.
  bool changes_the_board() const { return open == OpenMode::read_write; }
};

inline constexpr BoardAccess kChangeTheBoard{};
inline constexpr BoardAccess kOnlyReadTheBoard{.open = OpenMode::read_only,
                                               .lock = LockMode::shared};

}  // namespace qv
