#pragma once

// Where the record pass's decisions go: for every record whose level or flags the run changes,
// the change entry with what the record held before and is to hold after. A run that changes
// the board writes them to its journal; a dry run lists them.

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

// The change from `before` to `after` of the record at `position`; it changes nothing when the
// level and the flags came out as they went in. The pass never writes a name, so the user's
// fingerprint is the same before and after.
inline ChangeEntry change_between(std::int64_t position, const RecordBefore& before,
                                  const UserRecord& after) {
  ChangeEntry entry;
  entry.record = static_cast<std::uint64_t>(position);
  entry.fingerprint = name_fingerprint(after);
  entry.level_before = before.level;
  entry.level_after = get_field_unsigned(after, Field::security_level);
  entry.flags_before = before.flags;
  for (std::size_t set = 0; set < entry.flags_after.size(); ++set)
    entry.flags_after[set] = after.bytes[kFlagsOffset + set];
  return entry;
}

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // `after` is the record as the run leaves it.
  virtual std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) = 0;
};

}  // namespace qv
