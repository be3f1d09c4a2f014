#pragma once

// quorvint.log: one line per user with the level the run gave and why, then the change counts
// and how the users on the ladder spread over its levels.

#include <cstdint>
#include <string>

#include "common/file_ops.h"
#include "common/user_record.h"
#include "quorvint/config.h"
#include "quorvint/output_file.h"
#include "quorvint/run_counters.h"

namespace qv {

inline constexpr const char* kRunLogFileName = "quorvint.log";

class RunLog {
 public:
  // Starts the new log in the file that replaces quorvint.log when the run commits; 0 or an
  // errno value. A run without it (a dry run) writes its lines nowhere.
  int open_run_log(FileOps& ops, const OutputTarget& target);

  // Writes the record's line: its name, final level and why it has that level.
  void log_user_line(const Settings& settings, const UserRecord& record, std::uint8_t reasons);

  // Writes the change counts and the level table.
  void write_log_summary(const Settings& settings, const RunCounters& counters,
                         bool mass_edit_requested);

  OutputFile& output() { return output_; }

 private:
  OutputFile output_;
};

// One row of the level table: "%-5d       %02.0f        %s\n\n" with the level, its share
// of the counted users in percent and a bar of 0xB1 bytes. `total` 0 gives "00" and one byte.
std::string level_table_row(std::int16_t level, std::int64_t count, std::int64_t total);

}  // namespace qv
