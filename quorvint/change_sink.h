#pragma once

// Where the record pass's decisions go: for every record whose level or flags the run changes,
// the change entry with what the record held before and is to hold after. A run that changes
// the board writes them to its journal; a dry run lists them.

#include <cstdint>
#include <optional>

#include "common/failure.h"
#include "common/user_record.h"
#include "quorvint/journal.h"

namespace qv {

// The change from `before` to `after` of the record at `position`; it changes nothing when the
// level and the flags came out as they went in, and then it carries no fingerprints, which are
// taken only for the records that change. The pass never writes a name or a count, so the
// fingerprints are the same before and after.
inline ChangeEntry change_between(std::int64_t position, const LevelAndFlags& before,
                                  const UserRecord& after) {
  ChangeEntry entry;
  entry.record = static_cast<std::uint64_t>(position);
  entry.before = before;
  entry.after = LevelAndFlags::of(after);
  if (!entry.changes_anything()) return entry;
  entry.fingerprint = user_fingerprint(after);
  entry.counts = counts_fingerprint(after);
  return entry;
}

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // `after` is the record as the run leaves it.
  virtual std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) = 0;
};

}  // namespace qv
