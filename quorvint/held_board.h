#pragma once

// The board as a run holds it once QUORVINT.BBS is open and locked by it: what the recovery of
// an interrupted run and the plan of an undo work on, beside the journal they act on.

#include <functional>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "common/users_file.h"
#include "quorvint/state_file.h"

namespace qv {

// How the run takes the users file, opened by `path`, for itself: the same lock, with the same
// patience, whether the file is the one its configuration names or a journal's.
using UsersFileLock = std::function<std::optional<Failure>(UsersFile&, const std::string& path)>;

struct HeldBoard {
  FileOps& files;
  Screen& screen;
  Diagnostics& diagnostics;
  StateFile& state_file;  // open and locked by this run
  // For the users file that a journal names.
  UsersFileLock lock_users_file;
};

}  // namespace qv
