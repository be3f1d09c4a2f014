#pragma once

// quorvint.log: one line per user with the level the run gave and why, then the change counts
// and how the users on the ladder spread over its levels.

#include <cstdint>
#include <string>

#include "common/user_record.h"
#include "quorvint/config.h"
#include "quorvint/run_counters.h"
#include "quorvint/text_file.h"

namespace qv {

inline constexpr const char* kRunLogFileName = "quorvint.log";

class RunLog {
 public:
  // Where the lines go: the file that replaces quorvint.log when the run commits. Without one
  // (a dry run) they go nowhere.
  void write_to(TextFile& file) { file_ = &file; }

  // Writes the record's line: its name, final level and why it has that level.
  void log_user_line(const Settings& settings, const UserRecord& record, std::uint8_t reasons);

  // Writes the change counts and the level table.
  void write_log_summary(const Settings& settings, const RunCounters& counters,
                         bool mass_edit_requested);

 private:
  TextFile* file_ = nullptr;
};

// The reasons a record's line gives after its level, as the auto-adjust left `reasons` for the
// record as it is written back: "[UL:DL=9:3] [MSG:CALL not used]".
std::string log_reason_text(const Settings& settings, const UserRecord& record,
                            std::uint8_t reasons);

// One row of the level table: "%-5d       %02.0f        %s\n\n" with the level, its share
// of the counted users in percent and a bar of 0xB1 bytes. `total` 0 gives "00" and one byte.
std::string level_table_row(std::int16_t level, std::int64_t count, std::int64_t total);

}  // namespace qv
