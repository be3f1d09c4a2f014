#pragma once

// The level manager's run from the banner to the closing line, and its exit status.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/file_ops.h"
#include "common/screen.h"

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

// The exit statuses.
inline constexpr int kExitSuccess = 0;         // everything done and on disk
inline constexpr int kExitNothingChanged = 1;  // the run stopped; the board is as it was
inline constexpr int kExitUnfinished = 2;      // committed, but not all done: the next run finishes

// Runs every phase in order with the command-line arguments after the program name and
// returns the exit status.
int run_quorvint(Platform& platform, std::span<const std::string> arguments);

}  // namespace qv
