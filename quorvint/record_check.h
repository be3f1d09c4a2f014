#pragma once

// Whether a change may still be written into its record. A change is decided for one user as
// the run read the record; by the time it is written (at once by the run, or a day later by the
// run that finishes an interrupted one, or by an undo), the file may have been packed or sorted,
// a copy put back, or the sysop or the board may have edited the user. So before a byte is
// written, the record at the change's number must still carry the user's fingerprint and the
// counts the change was decided on, and each byte the change writes must still hold the value it
// had before or, where an earlier attempt at the same commit got that far, the value it is to
// have after. What the board or the sysop wrote since wins: such a record is left as it is, and
// named.
//
// So a change lands only on data it was decided from: a record equal in every byte the decision
// read (the name field, the counts, the level and the flags) would have been given the same
// change, whoever it is. Two users of one name whose records were swapped in place each get
// their own change when their counts and values are the same, and are left and named when they
// are not, since the run's decision for the one is not the other's.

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
  // The record's counts are not those the change was decided on: a caller logged on since, or
  // it holds another user of the same name.
  counts_changed,
  past_end,  // the users file ends before the record
  // For an undo's plan: the record may hold another user of the same name, or one of a blank
  // name, whom the undo cannot tell from the one the run changed.
  indistinct,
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
// The same where the name key of `now` is at hand already.
RecordCheck check_record(const ChangeEntry& entry, const UserRecord& now, std::uint64_t now_key);

// For standard error: why the record at `entry.record` was left as it is, with what it holds
// now (`now` is ignored for past_end). `kind` is the journal's: a run's entry holds the values
// the run read, an undo's those the run left and the counts the undo read.
std::string left_record_text(const ChangeEntry& entry, RecordStanding standing,
                             const UserRecord& now, JournalKind kind);

using RecordVisit = std::function<std::optional<Failure>(const ChangeEntry&, const UserRecord*)>;

// The records of a journal's changes as the users file open as `users` holds them now, batch
// after batch (for_each_change's), through one window of records that it keeps from batch to
// batch.
class RecordsNow {
 public:
  RecordsNow(FileOps& ops, FileHandle users) : ops_(ops), users_(users) {}

  // Hands each entry of `batch` (in the order of their records) to `each` with its record, or
  // nullptr when the file ends before it. Records are read a window at a time: a window starts
  // at an entry and reaches as far as one block of the walk, so a night's few scattered changes
  // cost a read each and a first run's a read a block.
  std::optional<Failure> visit(std::span<const ChangeEntry> batch, const RecordVisit& each);

 private:
  FileOps& ops_;
  FileHandle users_;
  std::vector<UserRecord> window_;
};

// The same for one batch alone.
std::optional<Failure> for_each_record_now(FileOps& ops, FileHandle users,
                                           std::span<const ChangeEntry> batch,
                                           const RecordVisit& visit);

// Whether the record's name is blank: its display name holds nothing but spaces, as the
// records of deleted users may. Nothing tells two such records apart.
bool has_blank_name(const UserRecord& record);

// "12 00 00 80": the four flag sets as the dry run and the messages show them.
std::string flags_text(const std::array<std::uint8_t, 4>& flags);

}  // namespace qv
