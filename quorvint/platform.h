#pragma once

// What main wires to a run of the level manager: the files, standard output and standard
// error, the clock and the environment. Tests wire memory and strings instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_ops.h"
#include "common/screen.h"

namespace qv {

struct Platform {
  FileOps& files;
  Screen& screen;
  OutputSink& diagnostics;              // standard error: for people, never for the board
  std::function<std::int64_t()> clock;  // the calendar time in seconds
  std::function<std::optional<std::string>(std::string_view)> environment;
  // Waits this many milliseconds; none in tests, where nothing else runs meanwhile.
  std::function<void(int milliseconds)> pause = [](int) {};
  // The signal (SIGINT, SIGTERM) that asked the run to stop, or 0. A run asked before its
  // commit mark stops and takes back what it wrote; one asked after it finishes first.
  std::function<int()> stop_signal = [] { return 0; };
  // Standard output as it is, for data (--dry-run --json) that no screen form may translate;
  // none in tests that write no data.
  OutputSink* data = nullptr;
  // A clock that only goes forward, in seconds, for how long a run took.
  std::function<double()> monotonic = [] { return 0.0; };
};

// The same platform with another screen and standard error.
inline Platform rewired(const Platform& platform, Screen& screen, OutputSink& diagnostics) {
  return {.files = platform.files,
          .screen = screen,
          .diagnostics = diagnostics,
          .clock = platform.clock,
          .environment = platform.environment,
          .pause = platform.pause,
          .stop_signal = platform.stop_signal,
          .data = platform.data,
          .monotonic = platform.monotonic};
}

}  // namespace qv
