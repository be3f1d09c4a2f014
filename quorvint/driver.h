#pragma once

// The level manager's run from the banner to the closing line, and its exit status.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/file_ops.h"
#include "common/screen.h"

namespace qv {

struct Platform {
  FileOps& files;
  Screen& screen;
  std::function<std::int64_t()> clock;  // the calendar time in seconds
};

// Runs every phase in order with the command-line arguments after the program name and
// returns the exit status: 0 after a complete run, 1 after a configuration error, "Nothing to
// do!", the usage text, or a users file that could not be read or written in full.
int run_quorvint(Platform& platform, std::span<const std::string> arguments);

}  // namespace qv
