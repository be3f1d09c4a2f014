#pragma once

// The level manager's run from the banner to the closing line, and its exit status.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/failure.h"

namespace qv {

// What main wires to the run: the files, standard output and standard error, the clock and
// the environment.
struct Platform {
  FileOps& files;
  Screen& screen;
  OutputSink& diagnostics;              // standard error: for people, never for the board
  std::function<std::int64_t()> clock;  // the calendar time in seconds
  std::function<std::optional<std::string>(std::string_view)> environment;
  // Waits this many milliseconds; none in tests, where nothing else runs meanwhile.
  std::function<void(int milliseconds)> pause = [](int) {};
};

// The words of the command line that begin with "--" are options; the rest are the mass edit.
// No word of the mass edit's grammar begins with "--", so no command line that ran before
// means anything else now.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  std::optional<std::string> unknown_option;  // the first word that is no option of ours
  std::vector<std::string> words;
};

CommandLine split_options(std::span<const std::string> arguments);

// Runs every phase in order with the command-line arguments after the program name and
// returns the exit status.
int run_quorvint(Platform& platform, std::span<const std::string> arguments);

}  // namespace qv
