#pragma once

// What the fuzz targets share: a check that reports a finding and stops, a small board in
// memory, a whole run of the level manager over it, and the rule that every run keeps on the
// users file: only security_level and the flag sets of whole records may change.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/screen.h"
#include "common/user_record.h"
#include "quorvint/config.h"
#include "quorvint/driver.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv::fuzz {

[[noreturn]] inline void finding(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::qv::fuzz::finding(#condition, __FILE__, __LINE__))

inline constexpr std::int64_t kRunTime = 1798027200;
inline const std::string kFinished = " \xFE Quorvint finished\n\n";

// Six users of the kinds a board holds: on and off the ladder, with and without transfers.
inline const std::string& seed_users() {
  static const std::string users = testing::make_users_file({
      {.name = "Sysop", .level = 255, .uploads = 400, .downloads = 20, .msgs = 900, .calls = 700},
      {.name = "Ann Caller", .level = 10, .uploads = 5, .downloads = 1, .msgs = 30, .calls = 10},
      {.name = "Bob Leech", .level = 20, .uploads = 1, .downloads = 40, .msgs = 2, .calls = 50},
      {.name = "Cy New", .level = 10},
      {.name = "Di Writer", .level = 30, .uploads = 9, .downloads = 9, .msgs = 300, .calls = 20},
      {.name = "Ed Winner",
       .level = 99,
       .uploads = 3,
       .downloads = 2,
       .msgs = 1,
       .calls = 4,
       .flags = {0x01, 0x80, 0, 0xFF}},
  });
  return users;
}

struct RunOutcome {
  int status = -1;
  std::string screen;
};

inline RunOutcome run_level_manager(testing::MemoryFileOps& files,
                                    std::vector<std::string> arguments) {
  StringSink sink;
  RunOutcome outcome;
  {
    Screen screen(sink, /*line_buffered=*/false);
    Platform platform{files, screen, [] { return kRunTime; }};
    outcome.status = run_quorvint(platform, arguments);
  }
  outcome.screen = std::move(sink.text);
  return outcome;
}

// The path the configuration's first significant line names, read as the reader reads it.
inline std::string users_path_of(const std::string& config) {
  testing::MemoryFileOps files;
  files.files["QUORVINT.CFG"] = config;
  int error = 0;
  const FileHandle file = files.open("QUORVINT.CFG", OpenMode::read_only, &error);
  ConfigLineReader reader(files, file);
  std::string line;
  if (!reader.next_config_line(line)) line.clear();
  files.close(file);
  return line;
}

inline bool is_level_or_flag_byte(std::size_t offset_in_record) {
  return (offset_in_record >= kFlagsOffset && offset_in_record < kFlagsOffset + 4) ||
         offset_in_record == static_cast<std::size_t>(Field::security_level) ||
         offset_in_record == static_cast<std::size_t>(Field::security_level) + 1;
}

// Whether `after` keeps the length of `before` and differs from it only in the level and flag
// bytes of whole records; a fragment at the end must be untouched.
inline bool only_levels_and_flags_changed(const std::string& before, const std::string& after) {
  if (before.size() != after.size()) return false;
  const std::size_t whole = before.size() / kUserRecordSize * kUserRecordSize;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (i >= whole || !is_level_or_flag_byte(i % kUserRecordSize)) return false;
  }
  return true;
}

}  // namespace qv::fuzz
