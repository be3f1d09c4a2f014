/*
 * Checks when a change may still be written into a user record, what is said of a record that is
 * left alone, and how the records of a batch are read. Small builders turn a level, flag sets and
 * a name into records and change entries; check_record compares the two, and its pieces are
 * flattened into plain offsets and bytes that a table can state. The reading tests run
 * for_each_record_now over a users file in memory whose records are named after their numbers: the
 * names show which record each entry was handed, and the number of reads shows how the windows
 * fell.
 */
#include "quorvint/record_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/users_file.h"
#include "quorvint/change_sink.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;
using testing::record_of;
using testing::UserSpec;
using Flags = std::array<std::uint8_t, 4>;

// What a record holds of what a change looks at.
struct Held {
  std::uint16_t level = 0;
  Flags flags{};
  // A case that gives no name keeps this one, so its record passes the fingerprint check and the
  // result rests on the level and flags alone.
  std::string name = "Ann Smith";
};

// Sets no counts: the cases built on this are about the name, the level and the flags.
UserRecord record_holding(const Held& held) {
  return record_of({.name = held.name, .level = held.level, .flags = held.flags});
}

// The change of Ann Smith's record 7 from `before` to `after`.
ChangeEntry change_of(const Held& before, const Held& after) {
  ChangeEntry entry;
  // Records are numbered from 0 here and from 1 in messages, so 6 is the "record 7" that
  // left_record_text prints.
  entry.record = 6;
  // The fingerprint comes from the record before the change, so a name given in `after` plays no
  // part.
  entry.fingerprint = user_fingerprint(record_holding(before));
  entry.before.level = before.level;
  entry.after.level = after.level;
  entry.before.flags = before.flags;
  entry.after.flags = after.flags;
  return entry;
}

// Bytes to write at an offset in the record: the flag sets A to D are bytes 120 to 123, the
// level is bytes 132 (low) and 133 (high).
struct Write {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
  // Lets EXPECT_EQ compare whole vectors of writes, so a missing, extra or wrongly split piece
  // fails as surely as a wrong byte.
  bool operator==(const Write&) const = default;
};

// Copies only the first `size` bytes of each piece: its array has room for all six changed bytes,
// and the unused rest would spoil the comparison with the table.
std::vector<Write> writes_of(const RecordCheck& check) {
  std::vector<Write> writes;
  for (const BytesToWrite& piece : check.pieces())
    writes.push_back({piece.offset, {piece.bytes.begin(), piece.bytes.begin() + piece.size}});
  return writes;
}

// One row of the table below: the change from `before` to `after`, checked against a record
// holding `now`. `writes` is empty for each standing but to_write.
struct Case {
  const char* what;
  Held before;
  Held after;
  Held now;
  RecordStanding standing;
  std::vector<Write> writes;
};

TEST(RecordCheckTest, EachRecordStandsAsItsBytesSay) {
  // The half-written level cases turn on single bytes. 200 is 0x00C8 and 300 is 0x012C. A record
  // holding 0x002C has the new low byte and the old high one, so only 0x01 at 133 is due; one
  // holding 0x01C8 has the reverse, so only 0x2C at 132 is. Neither value equals the old or the
  // new level as a whole, so comparing levels instead of bytes would take both for edits. Pieces
  // join only where offsets touch: 122 and 123 make one, 123 and 132 two.
  const Case cases[] = {
      {"as before",
       {10, {0x01, 0, 0, 0}},
       {30, {0x03, 0, 0, 0}},
       {10, {0x01, 0, 0, 0}},
       RecordStanding::to_write,
       {{120, {0x03}}, {132, {30}}}},
      {"as after",
       {10, {0x01, 0, 0, 0}},
       {30, {0x03, 0, 0, 0}},
       {30, {0x03, 0, 0, 0}},
       RecordStanding::done,
       {}},
      {"the flags written, the level not: a crash between the two writes",
       {10, {0x01, 0, 0, 0}},
       {30, {0x03, 0, 0, 0}},
       {10, {0x03, 0, 0, 0}},
       RecordStanding::to_write,
       {{132, {30}}}},
      {"flag sets A and B written, C and D not: a write torn across a page",
       {10, {1, 2, 3, 4}},
       {10, {5, 6, 7, 8}},
       {10, {5, 6, 3, 4}},
       RecordStanding::to_write,
       {{122, {7, 8}}}},
      {"the level's low byte written, its high byte not",
       {200, {}},
       {300, {}},
       {300 & 0xFF, {}},
       RecordStanding::to_write,
       {{133, {0x01}}}},
      {"the level's high byte written, its low byte not",
       {200, {}},
       {300, {}},
       {0x0100 | 200, {}},
       RecordStanding::to_write,
       {{132, {300 & 0xFF}}}},
      {"another user's name",
       {10, {}},
       {30, {}},
       {10, {}, "Bob Jones"},
       RecordStanding::other_user,
       {}},
      {"another user's name over the after values",
       {10, {}},
       {30, {}},
       {30, {}, "Bob Jones"},
       RecordStanding::other_user,
       {}},
      {"the name's letters in another case",
       {10, {}},
       {30, {}},
       {10, {}, "ANN SMITH"},
       RecordStanding::other_user,
       {}},
      {"the level edited to a third value",
       {10, {}},
       {30, {}},
       {50, {}},
       RecordStanding::edited,
       {}},
      {"a flag byte the change sets edited to a third value",
       {10, {0x01, 0, 0, 0}},
       {10, {0x03, 0, 0, 0}},
       {10, {0x07, 0, 0, 0}},
       RecordStanding::edited,
       {}},
      {"a flag byte the change leaves alone edited",
       {10, {}},
       {30, {}},
       {10, {0, 0x40, 0, 0}},
       RecordStanding::edited,
       {}},
      {"one byte after, another edited",
       {10, {0x01, 0, 0, 0}},
       {30, {0x03, 0, 0, 0}},
       {50, {0x03, 0, 0, 0}},
       RecordStanding::edited,
       {}},
      {"flags only",
       {10, {0, 0, 0, 0x10}},
       {10, {0x80, 0, 0, 0x10}},
       {10, {0, 0, 0, 0x10}},
       RecordStanding::to_write,
       {{120, {0x80}}}},
      {"level only, both its bytes",
       {10, {0x01, 0, 0, 0}},
       {300, {0x01, 0, 0, 0}},
       {10, {0x01, 0, 0, 0}},
       RecordStanding::to_write,
       {{132, {300 & 0xFF, 0x01}}}},
      {"the level and every flag set",
       {65535, {}},
       {20, {1, 2, 3, 4}},
       {65535, {}},
       RecordStanding::to_write,
       {{120, {1, 2, 3, 4}}, {132, {20, 0}}}},
      {"flag sets A and C, not side by side",
       {10, {0, 0xFF, 0, 0xFF}},
       {10, {0x01, 0xFF, 0x02, 0xFF}},
       {10, {0, 0xFF, 0, 0xFF}},
       RecordStanding::to_write,
       {{120, {0x01}}, {122, {0x02}}}},
      {"flag set D and the level's low byte, not side by side",
       {10, {}},
       {11, {0, 0, 0, 0x08}},
       {10, {}},
       RecordStanding::to_write,
       {{123, {0x08}}, {132, {11}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChangeEntry entry = change_of(c.before, c.after);
    // Not const, because the pieces are applied to it further down.
    UserRecord now = record_holding(c.now);
    const RecordCheck check = check_record(entry, now);
    EXPECT_EQ(check.standing, c.standing);
    EXPECT_EQ(writes_of(check), c.writes);
    // The other standings have no pieces to apply, and their records are to stay as they are.
    if (check.standing != RecordStanding::to_write) continue;
    // Written, the pieces make the record hold every after value and change no other byte.
    const UserRecord expected = record_holding({c.after.level, c.after.flags, c.now.name});
    // Applies the pieces as a commit would, each at its own offset and only for its own size.
    for (const BytesToWrite& piece : check.pieces())
      std::copy_n(piece.bytes.begin(), piece.size, now.bytes.begin() + piece.offset);
    EXPECT_EQ(now.bytes, expected.bytes);
    // A second check of the written record must find nothing left to do. That is what lets a
    // commit be repeated after an interruption without writing a record again.
    EXPECT_EQ(check_record(entry, now).standing, RecordStanding::done);
  }
}

// An undo checks the entry turned around: the record must hold what the run left.
TEST(RecordCheckTest, AnUndoChecksWhatTheRunLeft) {
  const ChangeEntry run = change_of({10, {0x01, 0, 0, 0}}, {30, {0x03, 0, 0, 0}});
  // Turned around, the entry goes from level 30 and flag set A 0x03 to level 10 and 0x01. The
  // fingerprint has to survive the turn, since check_record compares it first and would otherwise
  // answer other_user for all three records below.
  const ChangeEntry back = run.reversed();
  EXPECT_EQ(check_record(back, record_holding({30, {0x03, 0, 0, 0}})).standing,
            RecordStanding::to_write);
  EXPECT_EQ(check_record(back, record_holding({10, {0x01, 0, 0, 0}})).standing,
            RecordStanding::done);
  // Level 40 is neither the 30 the run left nor the 10 the undo would restore, so a later edit
  // wins over the undo.
  EXPECT_EQ(check_record(back, record_holding({40, {0x03, 0, 0, 0}})).standing,
            RecordStanding::edited);
  // Turning an entry around twice must give back the same entry, so nothing in it may be lost on
  // the way.
  EXPECT_EQ(back.reversed(), run);
}

// ---- The counts the change was decided on ------------------------------------------------

// The counts' fingerprint covers every byte the decision reads besides the name, the level and
// the flags (which are checked as they are), and no other: a byte the board keeps for itself
// may change under a waiting journal without a record being left for it.
TEST(RecordCheckTest, TheCountsFingerprintCoversTheCountsTheDecisionReadsAndNothingElse) {
  const UserRecord record = record_of({.name = "Ann Smith",
                                       .level = 10,
                                       .uploads = 3,
                                       .downloads = 4,
                                       .msgs = 5,
                                       .calls = 6,
                                       .upload_kb = 7,
                                       .download_kb = 8});
  std::vector<std::size_t> covered;
  for (std::size_t offset = 0; offset < kUserRecordSize; ++offset) {
    UserRecord changed = record;
    // Flips one bit of one byte in a fresh copy, so a fingerprint that differs can only be due to
    // the byte at this offset.
    changed.bytes[offset] ^= 0x01;
    if (counts_fingerprint(changed) != counts_fingerprint(record)) covered.push_back(offset);
  }
  // The flag sets at 120 to 123 and the level at 132 and 133 are missing on purpose: check_record
  // compares them byte by byte, and under the fingerprint a record that already holds its after
  // values would look like one whose counts changed. 130 and 131 lie among the counts but must not
  // be covered either.
  EXPECT_EQ(covered,
            (std::vector<std::size_t>{128, 129, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143}));
}

// A record whose counts changed since the run read them is left: a caller logged on, or it is
// another user of the same name whose counts may give another level. Also over the after values,
// which such a user may hold already. An entry of the version before has no counts to check.
TEST(RecordCheckTest, ARecordWhoseCountsChangedIsLeft) {
  const UserSpec read = {.name = "Twin", .level = 10, .uploads = 1, .downloads = 9, .calls = 4};
  const UserRecord as_read = record_of(read);
  // Only the level and flags of the record as read are passed in, so the name and counts must come
  // from the second record. That one differs from the first in its level alone, 20 instead of 10,
  // and so still carries the counts that were read.
  ChangeEntry entry = change_between(6, LevelAndFlags::of(as_read), record_of([&] {
                                       UserSpec after = read;
                                       after.level = 20;
                                       return after;
                                     }()));
  const auto standing_over = [&](UserSpec now, const ChangeEntry& change) {
    return check_record(change, record_of(now)).standing;
  };
  struct CountCase {
    const char* what;
    UserSpec now;
    RecordStanding standing;
  };
  // Starts from a new copy of `read` each time, so no case carries over what another changed.
  const auto with = [&](auto change) {
    UserSpec now = read;
    change(now);
    return now;
  };
  const CountCase cases[] = {
      {"as read", read, RecordStanding::to_write},
      {"a call since", with([](UserSpec& u) { ++u.calls; }), RecordStanding::counts_changed},
      {"a message since", with([](UserSpec& u) { u.msgs = 1; }), RecordStanding::counts_changed},
      {"an upload since", with([](UserSpec& u) { ++u.uploads; }), RecordStanding::counts_changed},
      {"a download since", with([](UserSpec& u) { ++u.downloads; }),
       RecordStanding::counts_changed},
      {"kilobytes up", with([](UserSpec& u) { u.upload_kb = 1; }), RecordStanding::counts_changed},
      {"kilobytes down", with([](UserSpec& u) { u.download_kb = 1; }),
       RecordStanding::counts_changed},
      {"other counts over the after values", with([](UserSpec& u) {
         // Level 20 is the after value, so no byte is left to write and the record would pass as
         // done if the counts were not compared as well.
         u.level = 20;
         ++u.calls;
       }),
       RecordStanding::counts_changed},
      {"the after values and the counts as read", with([](UserSpec& u) { u.level = 20; }),
       RecordStanding::done},
      {"edited, and other counts", with([](UserSpec& u) {
         // Level 50 is neither 10 nor 20. The bytes are compared before the counts, so the answer
         // is edited although the counts differ too.
         u.level = 50;
         ++u.calls;
       }),
       RecordStanding::edited},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(standing_over(c.now, entry), c.standing);
  }
  // Without counts the comparison is skipped: the extra call that gave counts_changed above now
  // leaves the record at level 10, ready to be written.
  entry.counts.reset();
  EXPECT_EQ(standing_over(with([](UserSpec& u) { ++u.calls; }), entry), RecordStanding::to_write);
}

// ---- What standard error says of a record left as it is ---------------------------------

TEST(RecordCheckTest, EachRecordLeftIsNamedWithWhatItHolds) {
  const ChangeEntry entry = change_of({10, {0x01, 0, 0, 0}}, {30, {0x03, 0, 0, 0}});
  // The record handed in is empty because past_end returns before looking at it.
  EXPECT_EQ(left_record_text(entry, RecordStanding::past_end, UserRecord{}, JournalKind::run),
            "record 7 is past the end of the users file now; its change was not written");
  // The percent signs in the name must come out as they are: a name is text to show, not a format.
  EXPECT_EQ(left_record_text(entry, RecordStanding::other_user,
                             record_holding({10, {}, "100% Bob %s"}), JournalKind::run),
            "record 7 (100% Bob %s) holds another user than the run decided for; it was left as "
            "it is");
  EXPECT_EQ(left_record_text(entry, RecordStanding::edited,
                             record_holding({9999, {0x01, 0, 0x80, 0xFE}}), JournalKind::run),
            "record 7 (Ann Smith) was changed since the run read it: it holds level 9999 and "
            "flags 01 00 80 FE, where the run read level 10 and flags 01 00 00 00; it was left as "
            "it is");
  // The reversed entry's before values are what the run left, hence level 30. The 65535 held now
  // is shown as a signed 16-bit number, -1.
  EXPECT_EQ(left_record_text(entry.reversed(), RecordStanding::edited,
                             record_holding({65535, {0x03, 0, 0, 0}}), JournalKind::undo),
            "record 7 (Ann Smith) was changed since the run left it: it holds level -1 and "
            "flags 03 00 00 00, where the run left level 30 and flags 03 00 00 00; it was left as "
            "it is");
  EXPECT_EQ(left_record_text(entry, RecordStanding::counts_changed, record_holding({10}),
                             JournalKind::run),
            "record 7 (Ann Smith) had its counts changed since the run read it, or holds another "
            "user of that name; it was left as it is, for the next run to decide afresh");
  // An undo's message has the same reason but not the closing words about the next run, which are
  // added only for a run's journal.
  EXPECT_EQ(left_record_text(entry.reversed(), RecordStanding::counts_changed, record_holding({30}),
                             JournalKind::undo),
            "record 7 (Ann Smith) had its counts changed since the undo read it, or holds another "
            "user of that name; it was left as it is");
  EXPECT_EQ(left_record_text(entry.reversed(), RecordStanding::indistinct, record_holding({30}),
                             JournalKind::undo),
            "record 7 (Ann Smith) may hold another user of that name than the run changed there, "
            "so the undo cannot tell whose record it is; it was left as it is");
  // An empty name and one of spaces alone both count as blank. The message then leaves out the
  // parentheses, which would have nothing to show.
  for (const char* blank : {"", "   "}) {
    EXPECT_EQ(left_record_text(entry.reversed(), RecordStanding::indistinct,
                               record_holding({30, {}, blank}), JournalKind::undo),
              "record 7 has a blank name, so the undo cannot tell whose record it is; it was left "
              "as it is");
  }
}

// ---- Reading the records of a batch -----------------------------------------------------

// A users file of `count` records, each named after its number.
std::string numbered_users(std::size_t count) {
  std::vector<testing::UserSpec> users;
  // Numbered from 0 like the records themselves, so "User 3" can only have come from record 3.
  for (std::size_t i = 0; i < count; ++i)
    users.push_back({.name = "User " + std::to_string(i)});
  return testing::make_users_file(users);
}

// Sets just the record number, the one field the reading looks at. The numbers must ascend,
// because a window is sized by its last entry: for 100, 300, 200 it would hold 101 records and
// hand 300 on as none.
std::vector<ChangeEntry> entries_for(const std::vector<std::uint64_t>& records) {
  std::vector<ChangeEntry> batch;
  for (const std::uint64_t record : records) {
    ChangeEntry entry;
    entry.record = record;
    batch.push_back(entry);
  }
  return batch;
}

// What one walk over a batch did: how it ended, what each entry was handed and how many reads it
// took.
struct Visits {
  std::optional<Failure> failure;
  // For each entry visited, the name of the record it was handed, or "-" for none.
  std::vector<std::string> names;
  int reads = 0;
};

Visits visit_records(MemoryFileOps& files, const std::vector<std::uint64_t>& records) {
  int error = 0;
  const FileHandle users = files.open("USERS.BBS", OpenMode::read_only, &error);
  Visits visits;
  // The count runs on for the life of `files`, so the reads of one walk are the difference between
  // two counts; a test may then walk the same files twice.
  const int reads_before = files.count(FileCall::read_at);
  visits.failure = for_each_record_now(
      files, users, entries_for(records),
      [&](const ChangeEntry&, const UserRecord* now) -> std::optional<Failure> {
        visits.names.emplace_back(now != nullptr ? user_display_name(*now) : "-");
        // No failure means the walk goes on to the next entry.
        return std::nullopt;
      });
  visits.reads = files.count(FileCall::read_at) - reads_before;
  files.close(users);
  return visits;
}

using Names = std::vector<std::string>;

TEST(RecordCheckTest, ScatteredRecordsAreReadOneAtATime) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = numbered_users(2000);
  // The gaps are 497 and 1499 records, both beyond the reach of a 400-record window, so each entry
  // starts a window of its own that is one record long.
  const Visits visits = visit_records(files, {3, 500, 1999});
  EXPECT_FALSE(visits.failure);
  EXPECT_EQ(visits.names, (Names{"User 3", "User 500", "User 1999"}));
  EXPECT_EQ(visits.reads, 3);
}

TEST(RecordCheckTest, RecordsWithinOneBlockAreReadTogether) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = numbered_users(1000);
  std::vector<std::uint64_t> every_record_of_a_block;
  // Records 100 to 499: the last lies 399 past the first, just within the window's reach.
  for (std::uint64_t record = 100; record < 100 + kRecordsPerBlock; ++record)
    every_record_of_a_block.push_back(record);
  Visits visits = visit_records(files, every_record_of_a_block);
  EXPECT_FALSE(visits.failure);
  ASSERT_EQ(visits.names.size(), kRecordsPerBlock);
  EXPECT_EQ(visits.names.front(), "User 100");
  EXPECT_EQ(visits.names.back(), "User 499");
  EXPECT_EQ(visits.reads, 1);
  // A block's reach ends 400 records from its first: the record after it starts the next.
  visits = visit_records(files, {100, 499, 500});
  EXPECT_EQ(visits.names, (Names{"User 100", "User 499", "User 500"}));
  // The first read takes in all 400 records from 100 to 499 though only two are wanted, and the
  // second takes record 500 alone.
  EXPECT_EQ(visits.reads, 2);
}

TEST(RecordCheckTest, RecordsPastTheEndAreHandedOnAsNone) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = numbered_users(10) + std::string(100, 'x');  // and part of one
  // Entries 8 to 11 share a window of four records, 632 bytes. The file yields 416 of them, two
  // whole records and 100 bytes, so 10 is handed on as none rather than as a partly filled record.
  // The last two entries start windows wholly past the end, which yield no bytes and no error.
  const Visits visits = visit_records(files, {8, 9, 10, 11, 5000, std::uint64_t{1} << 40});
  EXPECT_FALSE(visits.failure);
  EXPECT_EQ(visits.names, (Names{"User 8", "User 9", "-", "-", "-", "-"}));
}

// A record so far on that its offset would not fit a file offset is past every file's end: its
// offset must not wrap around to a record at the start of the file.
TEST(RecordCheckTest, ARecordBeyondAnyFileIsPastTheEnd) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = numbered_users(3);
  // 158 times this, wrapped around 2 to the 64th, is the offset of record 1.
  const std::uint64_t wraps_to_record_1 = (std::uint64_t{1} << 63) + 1;
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  // The first number is already past the limit, so both entries are handed on as none without a
  // read. Multiplied out instead, it would bring back "User 1".
  const Visits visits = visit_records(files, {wraps_to_record_1, last});
  EXPECT_FALSE(visits.failure);
  EXPECT_EQ(visits.names, (Names{"-", "-"}));
}

TEST(RecordCheckTest, AReadThatFailsStopsTheVisitsWithTheSystemsReason) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = numbered_users(2000);
  // The fault lies at record 1000, between the first entry and the other two, so the first window
  // is read before the second one fails.
  files.transfer_faults.push_back({.call = FileCall::read_at,
                                   .path = "USERS.BBS",
                                   .offset = 1000 * kUserRecordSize,
                                   .error = EIO});
  const Visits visits = visit_records(files, {3, 1500, 1600});
  ASSERT_TRUE(visits.failure);
  EXPECT_EQ(visits.failure->text(), "Unable to read the users file: Input/output error");
  // 1500 and 1600 share the window that failed, so neither is visited; a failed read is not passed
  // off as records past the end.
  EXPECT_EQ(visits.names, (Names{"User 3"}));
}

TEST(RecordCheckTest, AFailureOfTheVisitStopsTheVisits) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = numbered_users(10);
  int error = 0;
  const FileHandle users = files.open("USERS.BBS", OpenMode::read_only, &error);
  int visits = 0;
  const std::optional<Failure> failure = for_each_record_now(
      files, users, entries_for({1, 2, 3}),
      [&](const ChangeEntry&, const UserRecord*) -> std::optional<Failure> {
        // Fails on the second of three entries. All three lie in one window, so the third record
        // has been read by then and must still not be visited.
        return ++visits == 2 ? std::optional<Failure>(Failure{"Unable to write the users file"})
                             : std::nullopt;
      });
  // Closed ahead of the ASSERT, which leaves the test at once when it fails.
  files.close(users);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->what, "Unable to write the users file");
  EXPECT_EQ(visits, 2);
}

}  // namespace
}  // namespace qv
