#pragma once

// The two things that hold a run up from outside: another program that holds the users file,
// and a signal that asks the run to stop. Every phase and every flow looks for both the same way.

#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/file_ops.h"
#include "common/users_file.h"
#include "quorvint/platform.h"

namespace qv {

// A failure that stops the run when a signal asked it to stop; nothing otherwise.
std::optional<Failure> stop_requested(const Platform& platform);

// Takes the users file for this run (`mode` as the record's access says): another run holds it
// for as long as it runs, but mirelund only while it lists, so it is worth a short wait.
std::optional<Failure> lock_users_file(Platform& platform, Diagnostics& diagnostics,
                                       UsersFile& users, const std::string& path, LockMode mode);

}  // namespace qv
