#pragma once

// The level manager run in memory: a board in a MemoryFileOps, a clock that stands still, and
// standard output, standard error and the data stream each caught as text. The unit tests of
// the driver, the check, the commit and the recovery, and the fuzz targets, all run it so. No
// GoogleTest here: the fuzz build has none.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/screen.h"
#include "quorvint/driver.h"
#include "quorvint/platform.h"
#include "tests/support/memory_file_ops.h"

namespace qv::testing {

inline constexpr std::int64_t kMemoryRunTime =
    1798027200;  // 2026-12-23 04:00 UTC, a day that draws

// What a test may change of the world a run in memory meets.
struct MemoryWorld {
  std::int64_t now = kMemoryRunTime;
  std::function<std::optional<std::string>(std::string_view)> environment = [](std::string_view) {
    return std::nullopt;
  };
  int screen_error = 0;  // when not 0, what every write to standard output fails with
  std::function<void(int milliseconds)> pause = [](int) {};
  std::function<int()> stop_signal = [] { return 0; };
  bool data = false;  // whether standard output takes data (--dry-run --json)
};

// A platform over `files` whose outputs go to text, for a test that calls a phase or a flow
// itself; a run's exact screen is screen_text() once the run is over.
class MemoryPlatform {
 public:
  explicit MemoryPlatform(MemoryFileOps& files, const MemoryWorld& world = {})
      : screen_(screen_sink_, /*line_buffered=*/false),
        diagnostics_(error_sink_, "quorvint"),
        platform_{.files = files,
                  .screen = screen_,
                  .diagnostics = error_sink_,
                  .clock = [now = world.now] { return now; },
                  .environment = world.environment,
                  .pause = world.pause,
                  .stop_signal = world.stop_signal,
                  .data = world.data ? &data_sink_ : nullptr} {
    screen_sink_.error = world.screen_error;
  }
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  Platform& platform() { return platform_; }
  Screen& screen() { return screen_; }
  // Standard error as a phase below the driver writes to it.
  Diagnostics& diagnostics() { return diagnostics_; }

  std::string screen_text() {
    screen_.flush();
    return screen_sink_.text;
  }
  const std::string& diagnostics_text() const { return error_sink_.text; }
  const std::string& data_text() const { return data_sink_.text; }

 private:
  StringSink screen_sink_;
  StringSink error_sink_;
  StringSink data_sink_;
  Screen screen_;
  Diagnostics diagnostics_;
  Platform platform_;
};

struct MemoryRun {
  int status = -1;
  std::string screen;
  std::string diagnostics;
  std::string data;  // standard output's data form, with MemoryWorld::data
};

inline MemoryRun run_in_memory(MemoryFileOps& files, const std::vector<std::string>& arguments,
                               const MemoryWorld& world = {}) {
  MemoryPlatform memory(files, world);
  MemoryRun run;
  run.status = run_quorvint(memory.platform(), arguments);
  run.screen = memory.screen_text();
  run.diagnostics = memory.diagnostics_text();
  run.data = memory.data_text();
  return run;
}

}  // namespace qv::testing
