#pragma once

// mirelund: lists every user of a users file with name, level, uploads:downloads and
// messages:calls. It only reads.

#include <span>
#include <string>

#include "common/file_ops.h"
#include "common/screen.h"

namespace qv {

// Runs the lister with the arguments after the program name; returns the exit status.
int run_mirelund(FileOps& files, Screen& screen, std::span<const std::string> arguments);

}  // namespace qv
