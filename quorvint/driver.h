#pragma once

// The level manager's run from the banner to the closing line, and its exit status.

#include <span>
#include <string>

#include "common/options.h"
#include "quorvint/platform.h"

namespace qv {

// The command line's options by the program's table; the other words are the mass edit.
SplitCommandLine split_quorvint_options(std::span<const std::string> arguments);

// Runs every phase in order with the command-line arguments after the program name and
// returns the exit status.
int run_quorvint(Platform& platform, std::span<const std::string> arguments);

}  // namespace qv
