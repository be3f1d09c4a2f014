#pragma once

// Whether a change may still be written into its record. A change is decided for one user as
// the run read the record; by the time it is written (at once by the run, or a day later by the
// run that finishes an interrupted one, or by an undo), the file may have been packed or sorted,
// a copy put back, or the sysop or the board may have edited the user. So before a byte is
// written, the record at the change's number must still carry the user's fingerprint, and each
// byte the change writes must still hold the value it had before or, where an earlier attempt
// at the same commit got that far, the value it is to have after. What the board or the sysop
// wrote since wins: such a record is left as it is, and named.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"

#include "common/user_record.h"
#include "quorvint/journal.h"

namespace qv {

enum class RecordStanding {
  to_write,    // the change may be written: some bytes still hold their before values
  done,        // the record already holds every after value
  other_user,  // the record holds another user now
  edited,      // the record's level or flags were changed since the run read it
  past_end,    // the users file ends before the record
};

// A change writes at most six bytes: the four flag sets and the two bytes of the level.
inline constexpr std::size_t kChangedBytes = 6;

// The offset within a record and the bytes of a piece of a change to write in place.
struct BytesToWrite {
  std::size_t offset = 0;
  std::array<std::uint8_t, kChangedBytes> bytes{};
  std::size_t size = 0;
};

struct RecordCheck {
  RecordStanding standing = RecordStanding::to_write;
  // For to_write: the runs of bytes that still hold their before values, with their after
  // values; no byte that already holds its after value, and no byte the change leaves alone.
  std::array<BytesToWrite, kChangedBytes> writes{};
  std::size_t write_count = 0;

  std::span<const BytesToWrite> pieces() const { return {writes.data(), write_count}; }
};

RecordCheck check_record(const ChangeEntry& entry, const UserRecord& now);

// For standard error: why the record at `entry.record` was left as it is, with what it holds
// now (`now` is ignored for past_end). `expected` says whose values the entry's before values
// are, and since when the record was changed: "the run read", or for an undo "the run left".
std::string left_record_text(const ChangeEntry& entry, RecordStanding standing,
                             const UserRecord& now, std::string_view expected);

// Hands each entry of `batch` (in the order of their records) to `visit` with its record as the
// users file open as `users` holds it now, or nullptr when the file ends before it. Records are
// read a window at a time: a window starts at an entry and reaches as far as one block of the
// walk, so a night's few scattered changes cost a read each and a first run's a read a block.
std::optional<Failure> for_each_record_now(
    FileOps& ops, FileHandle users, std::span<const ChangeEntry> batch,
    const std::function<std::optional<Failure>(const ChangeEntry&, const UserRecord*)>& visit);

// "12 00 00 80": the four flag sets as the dry run and the messages show them.
std::string flags_text(const std::array<std::uint8_t, 4>& flags);

}  // namespace qv
