#pragma once

// Where the record pass's decisions go: for every record whose level or flags the run changes,
// its position with the bytes before and after. A run that changes the board writes them to
// its journal; a dry run lists them.

#include <array>
#include <cstdint>
#include <optional>

#include "common/failure.h"
#include "common/user_record.h"
#include "quorvint/journal.h"

namespace qv {

// The bytes of a record that a run may change, as the record came in.
struct RecordBefore {
  std::uint16_t level = 0;
  std::array<std::uint8_t, 4> flags{};
};

inline RecordBefore before_of(const UserRecord& record) {
  RecordBefore before;
  before.level = get_field_unsigned(record, Field::security_level);
  for (std::size_t set = 0; set < before.flags.size(); ++set)
    before.flags[set] = record.bytes[kFlagsOffset + set];
  return before;
}

// The change from `before` to `after`; empty (no level, no flag bits) when nothing changed.
inline RecordChange change_between(std::int64_t position, const RecordBefore& before,
                                   const UserRecord& after) {
  RecordChange change;
  change.record = static_cast<std::uint64_t>(position);
  change.level = get_field_unsigned(after, Field::security_level);
  change.level_changed = change.level != before.level;
  for (std::size_t set = 0; set < change.flags.size(); ++set) {
    change.flags[set] = after.bytes[kFlagsOffset + set];
    change.flag_changes[set] = static_cast<std::uint8_t>(change.flags[set] ^ before.flags[set]);
  }
  return change;
}

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  virtual std::optional<Failure> add(const RecordChange& change, const RecordBefore& before,
                                     const UserRecord& after) = 0;
};

}  // namespace qv
